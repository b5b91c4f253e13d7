// The digits of an unsigned value, most significant first, held in a small
// array of their own: rendering a number allocates nothing and cannot fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

struct Digits {
  char bytes[20];  // enough for 2^64 - 1 in decimal
  size_t start = sizeof(bytes);

  explicit Digits(uint64_t value, unsigned base = 10) {
    do {
      bytes[--start] = "0123456789abcdef"[value % base];
      value /= base;
    } while (value != 0);
  }
  std::string_view view() const { return {bytes + start, sizeof(bytes) - start}; }
};

}  // namespace kv
