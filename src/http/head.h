// The request head: finding its end in the bytes received, and parsing it.
// Pure functions over the caller's bytes, which a Request goes on borrowing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace kv::http {

enum class Version : uint8_t { http10, http11 };

enum class Expectation : uint8_t {
  none,
  continue_100,  // every expect header is exactly "100-continue"
  other,         // some expect header holds anything else
};

enum class BodyFraming : uint8_t { none, content_length, chunked };

struct Request {
  std::string_view method;  // any token, as received
  std::string_view target;  // between the first and the last blank of the request line
  Version version = Version::http11;
  // The request lets the connection stay open: its last connection header
  // holds anything but "close" (any case), or it has none and is HTTP/1.1.
  bool keep_alive = false;
  Expectation expectation = Expectation::none;
  BodyFraming framing = BodyFraming::none;
  uint64_t content_length = 0;  // with BodyFraming::content_length

  bool operator==(const Request&) const = default;
};

// The head's length, its closing empty line included, once `received` holds
// that line; 0 while more bytes are needed. A line ends at LF with or without
// a CR before it, and empty lines before the request line are skipped
// (RFC 9112 section 2.2).
size_t headLength(std::string_view received);

// Parses a complete head, or fails with HttpHeadersInvalid.
Result<Request> parseHead(std::string_view head);

}  // namespace kv::http
