// Unsigned 64-bit arithmetic for sizes and counts whose overflow would be a
// programming error: it stops the process with a message instead of wrapping.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "log.h"

namespace kv::checked {

[[noreturn]] inline void stop(std::string_view what) {
  logging::print("panic: {s}\n", what);
  std::abort();
}

inline uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t product;
  if (__builtin_mul_overflow(a, b, &product)) stop("integer overflow");
  return product;
}

inline uint64_t add(uint64_t a, uint64_t b) {
  uint64_t sum;
  if (__builtin_add_overflow(a, b, &sum)) stop("integer overflow");
  return sum;
}

}  // namespace kv::checked
