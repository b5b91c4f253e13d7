// The digits of an unsigned value in a small array of their own: rendering a
// number allocates nothing and cannot fail.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv {

class Digits {
 public:
  // The base is 10 or more.
  explicit Digits(uint64_t value, int base = 10) {
    char* const first = bytes_.data();
    size_ =
        static_cast<size_t>(std::to_chars(first, first + bytes_.size(), value, base).ptr - first);
  }

  std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, 20> bytes_{};  // enough for 2^64 - 1 in decimal
  size_t size_;
};

}  // namespace kv
