#include "os/signals.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/result.h"
#include "log.h"

namespace kv::os {

namespace {

constexpr int kFatalSignals[] = {SIGSEGV, SIGILL, SIGBUS, SIGFPE};
constexpr int kMaxStackFrames = 64;

std::string_view faultName(int signal_number) {
  switch (signal_number) {
    case SIGSEGV:
      return "Segmentation fault";
    case SIGILL:
      return "Illegal instruction";
    case SIGBUS:
      return "Bus error";
    case SIGFPE:
      return "Arithmetic exception";
    default:
      return "Fatal signal";
  }
}

// Only async-signal-safe calls: our own writes, backtrace (loaded in advance)
// and backtrace_symbols_fd, which writes without allocating.
void onFatalSignal(int signal_number, siginfo_t* info, void*) {
  logging::lockStdErr();
  logging::print("{s} at address {x}\n", faultName(signal_number),
                 reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr));
  void* frames[kMaxStackFrames];
  const int count = backtrace(frames, kMaxStackFrames);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
  logging::unlockStdErr();
  abort();
}

void onBrokenPipe(int) {}

}  // namespace

void installFatalSignalHandlers() {
  // The first backtrace loads its unwinder, which may allocate: do it now,
  // not inside the handler.
  void* warm[1];
  backtrace(warm, 1);

  struct sigaction action {};
  action.sa_sigaction = onFatalSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_RESTART;
  for (const int signal_number : kFatalSignals) sigaction(signal_number, &action, nullptr);
}

void installBrokenPipeHandler() {
  struct sigaction action {};
  action.sa_handler = onBrokenPipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGPIPE, &action, nullptr);
}

void printErrorTrace() {
  const ErrorTrace& trace = ErrorTrace::current();
  if (trace.count == 0) return;
  logging::print("error return trace:\n");
  const size_t shown = trace.count < ErrorTrace::kMaxFrames ? trace.count : ErrorTrace::kMaxFrames;
  for (size_t i = 0; i < shown; ++i) {
    std::string_view file = trace.frames[i].file;
    // Paths from the source root are enough to find the line.
    if (const size_t at = file.rfind("/src/"); at != std::string_view::npos)
      file.remove_prefix(at + 1);
    logging::print("    {s}:{d}\n", file, static_cast<unsigned>(trace.frames[i].line));
  }
  if (trace.count > shown) logging::print("    ({d} more frames)\n", trace.count - shown);
}

}  // namespace kv::os
