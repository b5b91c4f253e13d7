// The classes of bytes that heads and chunk framing are made of (RFC 9110
// sections 5.5 and 5.6). None depends on the locale.
#pragma once

#include <string_view>

namespace kv::http {

constexpr bool isBlank(char c) { return c == ' ' || c == '\t'; }

constexpr bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

constexpr char toLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr bool isHexDigit(char c) { return isDigit(c) || (toLower(c) >= 'a' && toLower(c) <= 'f'); }

constexpr bool isTokenByte(char c) {
  return isDigit(c) || (toLower(c) >= 'a' && toLower(c) <= 'z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Blanks, visible characters and bytes of 0x80 and above.
constexpr bool isValueByte(char c) { return c == '\t' || !isControl(c); }

}  // namespace kv::http
