# What this system and its standard library offer, as compile definitions.
include(CheckCXXSourceCompiles)
include(CheckCXXSymbolExists)

# KV_SYSTEM_FEATURES: KV_HAVE_<SYMBOL> for each thing beyond POSIX that src/os/
# may use. Nothing outside that folder looks at them.
function(kv_check_feature symbol header)
  string(TOUPPER KV_HAVE_${symbol} name)
  check_cxx_symbol_exists(${symbol} ${header} ${name})
  if(${name})
    set(KV_SYSTEM_FEATURES ${KV_SYSTEM_FEATURES} ${name}=1 PARENT_SCOPE)
  endif()
endfunction()

kv_check_feature(backtrace execinfo.h)
if(KV_LINUX_CALLS)
  kv_check_feature(accept4 sys/socket.h)
  kv_check_feature(getauxval sys/auxv.h)
  kv_check_feature(MADV_HUGEPAGE sys/mman.h)
  kv_check_feature(MSG_DONTWAIT sys/socket.h)
  kv_check_feature(sched_getaffinity sched.h)
  kv_check_feature(SOCK_CLOEXEC sys/socket.h)
endif()

# KV_BOUNDS_CHECKS: the switch for the standard library's own checks. libc++ has
# renamed it twice, and rejects the older names.
foreach(major 1 15 18)
  check_cxx_source_compiles("#include <version>
    int main() { static_assert(_LIBCPP_VERSION >= ${major} * (_LIBCPP_VERSION < 100000 ? 1000 : 10000)); }"
    KV_LIBCXX_SINCE_${major})
endforeach()
if(KV_LIBCXX_SINCE_18)
  set(KV_BOUNDS_CHECKS _LIBCPP_HARDENING_MODE=_LIBCPP_HARDENING_MODE_FAST)
elseif(KV_LIBCXX_SINCE_15)
  set(KV_BOUNDS_CHECKS _LIBCPP_ENABLE_ASSERTIONS=1)
elseif(NOT KV_LIBCXX_SINCE_1)
  set(KV_BOUNDS_CHECKS _GLIBCXX_ASSERTIONS)
elseif(NOT APPLE)  # Apple's build of the older libc++ lacks the handler
  set(KV_BOUNDS_CHECKS _LIBCPP_DEBUG=0)
endif()
