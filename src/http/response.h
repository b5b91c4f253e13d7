// The bytes of a response, as the pieces of one gathered write. They point at
// constants and at the caller's headers and body: nothing is copied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "base/digits.h"
#include "http/head.h"

namespace kv::http {

inline constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
inline constexpr std::string_view kExpectationFailed =
    "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n";

enum class Status : uint16_t { ok = 200, not_found = 404, not_implemented = 501 };

struct Header {
  std::string_view name;  // no colon, no line break
  std::string_view value;
};

struct RespondOptions {
  static constexpr size_t kMaxExtraHeaders = 25;  // more stop the process

  std::optional<std::string_view> reason = {};  // absent: the status's standard phrase
  std::span<const Header> extra_headers = {};
  Status status = Status::ok;
  // Whether this response lets the connection stay open; the request decides too.
  bool keep_alive = true;
};

class Response {
 public:
  static constexpr size_t kMaxPieces = 9 + 4 * RespondOptions::kMaxExtraHeaders;

  // A `closing` response announces the close; one to HEAD leaves its body out.
  Response(const Request& request, std::string_view body, const RespondOptions& options,
           bool closing);
  Response(const Response&) = delete;  // some pieces point into the object
  Response& operator=(const Response&) = delete;

  std::span<const std::string_view> pieces() const { return std::span(pieces_).first(count_); }

 private:
  void add(std::initializer_list<std::string_view> pieces);

  Digits status_;
  Digits length_;
  std::array<std::string_view, kMaxPieces> pieces_;
  size_t count_ = 0;
};

}  // namespace kv::http
