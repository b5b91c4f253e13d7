/*
 * Parses an IPv4 address in one pass, storing a part at each dot and the last one after the loop.
 */
#include "os/ipv4.h"

namespace kv::ipv4 {

Result<Address> parse(std::string_view text) {
  Address address{};
  size_t part = 0;
  unsigned value = 0;
  size_t digits = 0;
  for (const char c : text) {
    if (c == '.') {
      if (digits == 0) return fail(Error::InvalidCharacter);
      if (part == 3) return fail(Error::InvalidEnd);
      address.parts[part++] = static_cast<uint8_t>(value);
      value = 0;
      digits = 0;
      continue;
    }
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
    // A second digit after a leading zero would read as octal elsewhere.
    if (digits == 1 && value == 0) return fail(Error::NonCanonical);
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value never exceeds 255 before the next multiplication and
    // the narrowing casts lose nothing.
    if (value > 255) return fail(Error::Overflow);
    ++digits;
  }
  // "1.2.3" stops at part 2; "1.2.3." reaches part 3 with no digits.
  if (part != 3 || digits == 0) return fail(Error::Incomplete);
  address.parts[3] = static_cast<uint8_t>(value);
  return address;
}

}  // namespace kv::ipv4
