#include "base/checked.h"

#include <cstdlib>

#include "log.h"
#include "os/stack_trace.h"

void kv::checked::stop(std::string_view what) {
  logging::lockStdErr();  // for good: the report is the last thing written
  logging::print("panic: {s}\n", what);
  os::printStackTrace();
  std::abort();
}

// A failed bounds check of the standard library would abort without a trace,
// so its report is routed to the stop. libc++ 18 and later trap instead, which
// the fatal-signal handler reports.
#if defined(__GLIBCXX__) && _GLIBCXX_RELEASE >= 12
void std::__glibcxx_assert_fail(const char*, int, const char*, const char* condition) noexcept {
  kv::checked::stop(condition != nullptr ? condition : "failed library check");
}
#elif defined(_LIBCPP_DEBUG)
[[gnu::constructor]] static void routeLibraryChecks() {
  std::__libcpp_debug_function = [](const std::__libcpp_debug_info& failed) {
    kv::checked::stop(failed.__msg_);
  };
}
#endif
