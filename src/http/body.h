// Follows a request body as its bytes arrive, to know where it ends: after its
// content length, or as its chunks say. It keeps none of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/head.h"

namespace kv::http {

class BodyReader {
 public:
  BodyReader() = default;  // no body: it has ended
  explicit BodyReader(const Request& request);

  // Takes the bytes that belong to the body and returns how many those were.
  // It takes none once the body has ended or proved malformed.
  size_t feed(std::string_view bytes);

  bool ended() const { return state_ == State::ended && data_left_ == 0; }
  bool malformed() const { return state_ == State::malformed; }

 private:
  // Where the next byte of framing stands in the chunked grammar.
  enum class State : uint8_t {
    size_start,
    size,
    before_semicolon,
    before_name,
    name,
    after_name,
    before_value,
    token_value,
    quoted_value,
    quoted_pair,
    after_value,
    size_lf,
    data_cr,
    data_lf,
    trailer_start,
    trailer_name,
    trailer_value,
    trailer_lf,
    final_lf,
    ended,
    malformed,
  };

  static State follow(State state, char byte);
  void takeFraming(char byte);

  State state_ = State::ended;
  uint64_t chunk_size_ = 0;  // as far as its digits have come
  uint64_t data_left_ = 0;   // bytes of data before the next byte of framing
};

}  // namespace kv::http
