// The request-head reader, the head parser and the chunked body reader on any
// bytes. Besides crashes, it checks that what they report stays inside the
// bytes they were given and that feeding a chunked body in pieces ends exactly
// where feeding it whole does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "http/connection.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool within(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte steers: whether the peer has closed, and how to cut the body.
  const uint8_t steer = data[0];
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view received = input.substr(0, kv::http::kHeadBufferSize);

  const kv::Result<size_t> progress =
      kv::http::headProgress(received, kv::http::kHeadBufferSize, (steer & 1) != 0);
  if (!progress.ok() || progress.value() == 0) return 0;
  const size_t head_len = progress.value();
  check(head_len <= received.size());
  check(kv::http::headLength(received) == head_len);

  const std::string_view head = received.substr(0, head_len);
  const kv::Result<kv::http::Request> request = kv::http::parseHead(head);
  if (!request.ok()) {
    check(request.error() == kv::Error::HttpHeadersInvalid);
    return 0;
  }
  const kv::http::Request& r = request.value();
  check(within(r.target, head) && within(r.method_token, head));
  check(!r.method_token.empty());

  if (r.framing != kv::http::BodyFraming::chunked) return 0;
  const std::string_view body = input.substr(head_len);
  kv::http::ChunkedDecoder whole;
  const size_t taken_whole = whole.feed(body);
  check(taken_whole <= body.size());

  kv::http::ChunkedDecoder pieces;
  const size_t step = (steer >> 1) + 1;
  size_t taken = 0;
  for (size_t at = 0; at < body.size() && !pieces.done() && !pieces.invalid(); at += step) {
    const std::string_view piece = body.substr(at, step);
    const size_t n = pieces.feed(piece);
    taken += n;
    if (n < piece.size()) break;
  }
  check(pieces.done() == whole.done() && pieces.invalid() == whole.invalid());
  if (whole.done()) check(taken == taken_whole);
  return 0;
}
