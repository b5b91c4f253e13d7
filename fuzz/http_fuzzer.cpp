// The head parser and the body reader on any bytes. Besides crashes, it checks
// that what they report stays inside the bytes they were given, and that a
// body fed in pieces ends exactly where it does when fed whole.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.h"
#include "http/body.h"
#include "http/head.h"

namespace {

bool within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

// The first byte is the size of the pieces, less one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kv::http;
  if (size == 0) return 0;
  const size_t step = size_t{data[0]} + 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::string_view head = input.substr(0, headLength(input));
  check(head.size() == headLength(head));
  const kv::Result<Request> request = parseHead(head);
  if (!request.ok()) {
    check(request.error() == kv::Error::HttpHeadersInvalid);
    return 0;
  }
  check(within(request.value().target, head) && within(request.value().method, head));
  check(!request.value().method.empty());

  const std::string_view body = input.substr(head.size());
  BodyReader whole(request.value());
  BodyReader pieces(request.value());
  size_t taken = 0;
  for (size_t at = 0; at < body.size(); at += step) taken += pieces.feed(body.substr(at, step));
  check(taken == whole.feed(body) && taken <= body.size());
  check(pieces.ended() == whole.ended() && pieces.malformed() == whole.malformed());
  return 0;
}
