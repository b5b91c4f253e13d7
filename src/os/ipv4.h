// Strict dotted-quad IPv4 addresses: the only host text the server binds to.
// No host names, no IPv6, no short or octal forms, so what an operator types
// is exactly the address the socket gets.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace kv::ipv4 {

// The four parts, most significant first (network order).
struct Address {
  std::array<uint8_t, 4> parts;
};

// Exactly four decimal parts of 0 to 255 joined by single dots, with no
// leading zero in a part of more than one digit. Scanned left to right, so the
// first offending byte decides the error:
//   InvalidCharacter  a byte other than a digit or a dot, or a dot with no digit before it
//   InvalidEnd        a fourth dot
//   Overflow          a part above 255
//   NonCanonical      a leading zero followed by another digit
//   Incomplete        fewer than four parts, or a trailing dot (the empty text too)
Result<Address> parse(std::string_view text);

}  // namespace kv::ipv4
