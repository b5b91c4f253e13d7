// The run-time safety stop for programming errors, and 64-bit arithmetic that
// takes it instead of wrapping. Unlike assert, it is there in every build.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv::checked {

// Writes the message and a stack trace on standard error, then aborts.
[[noreturn]] void stop(std::string_view what);

inline uint64_t mul(uint64_t a, uint64_t b) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) stop("integer overflow");
  return product;
}

inline uint64_t add(uint64_t a, uint64_t b) {
  uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) stop("integer overflow");
  return sum;
}

}  // namespace kv::checked
