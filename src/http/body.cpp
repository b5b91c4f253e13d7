/*
 * Tracks the end of a body by switching between two modes on data_left_: while it is above zero,
 * feed skips data in bulk; at zero, each byte goes through takeFraming to the state machine in
 * follow. Chunk size digits gather in chunk_size_ and become data_left_ when the size line ends.
 * All progress lives in the members, so a body may be split between calls at any byte.
 */
#include "http/body.h"

#include <algorithm>

#include "http/syntax.h"

namespace kv::http {

namespace {

// Gives a single-byte test the plain function signature that the rule table stores.
template <char kByte>
constexpr bool is(char c) {
  return c == kByte;
}

// Needs a hex digit: 'B' is lowered to 'b' and gives 1 + 10 = 11.
uint64_t hexValue(char digit) {
  return static_cast<uint64_t>(isDigit(digit) ? digit - '0' : toLower(digit) - 'a' + 10);
}

}  // namespace

// A body with a content length starts in State::ended, and only data_left_ keeps ended() false
// until its bytes have passed.
BodyReader::BodyReader(const Request& request)
    : state_(request.framing == BodyFraming::chunked ? State::size_start : State::ended),
      data_left_(request.content_length) {}

size_t BodyReader::feed(std::string_view bytes) {
  size_t taken = 0;
  while (taken < bytes.size() && !ended() && !malformed()) {
    if (data_left_ == 0) {
      takeFraming(bytes[taken++]);
      continue;
    }
    const uint64_t data = std::min<uint64_t>(data_left_, bytes.size() - taken);
    data_left_ -= data;
    taken += data;
  }
  // The byte that proves a body malformed counts as taken; bytes after the end do not.
  return taken;
}

void BodyReader::takeFraming(char byte) {
  state_ = follow(state_, byte);
  // Each size digit lands in this state, the first one included, while extension bytes never do.
  // "1a" gives 1, then 1 * 16 + 10 = 26.
  if (state_ == State::size) {
    // Tested before multiplying, since a larger value would lose its top bits; at the limit
    // itself, times 16 plus 15 is exactly UINT64_MAX.
    if (chunk_size_ > UINT64_MAX / 16) state_ = State::malformed;
    chunk_size_ = chunk_size_ * 16 + hexValue(byte);
  } else if (state_ == State::data_cr) {
    // The size line has just ended; the last chunk has trailers in place of data.
    if (chunk_size_ == 0) state_ = State::trailer_start;
    data_left_ = chunk_size_;
    // The next chunk's digits must start from zero.
    chunk_size_ = 0;
  }
}

// The grammar of RFC 9112 section 7.1, strictly: what is lenient here would
// let a proxy and this server disagree on where a request ends.
BodyReader::State BodyReader::follow(State state, char byte) {
  using S = State;
  struct Rule {
    State from;
    bool (*accepts)(char);
    State to;
  };
  // The first rule that fits holds.
  static constexpr Rule kRules[] = {
      // size CRLF data CRLF
      {S::size_start, isHexDigit, S::size},
      {S::size, isHexDigit, S::size},
      {S::size, is<'\r'>, S::size_lf},
      {S::size_lf, is<'\n'>, S::data_cr},
      {S::data_cr, is<'\r'>, S::data_lf},
      {S::data_lf, is<'\n'>, S::size_start},
      // after the size, extensions: ; name
      {S::size, is<';'>, S::before_name},
      {S::size, isBlank, S::before_semicolon},
      {S::before_semicolon, isBlank, S::before_semicolon},
      {S::before_semicolon, is<';'>, S::before_name},
      {S::before_name, isBlank, S::before_name},
      {S::before_name, isTokenByte, S::name},
      {S::name, isTokenByte, S::name},
      {S::name, is<'\r'>, S::size_lf},
      {S::name, is<';'>, S::before_name},
      {S::name, is<'='>, S::before_value},
      {S::name, isBlank, S::after_name},
      {S::after_name, isBlank, S::after_name},
      {S::after_name, is<';'>, S::before_name},
      {S::after_name, is<'='>, S::before_value},
      // = token, or = "quoted"
      {S::before_value, isBlank, S::before_value},
      {S::before_value, isTokenByte, S::token_value},
      {S::before_value, is<'"'>, S::quoted_value},
      {S::token_value, isTokenByte, S::token_value},
      {S::token_value, is<'\r'>, S::size_lf},
      {S::token_value, is<';'>, S::before_name},
      {S::token_value, isBlank, S::before_semicolon},
      {S::quoted_value, is<'"'>, S::after_value},
      {S::quoted_value, is<'\\'>, S::quoted_pair},
      {S::quoted_value, isValueByte, S::quoted_value},
      {S::quoted_pair, isValueByte, S::quoted_value},
      {S::after_value, is<'\r'>, S::size_lf},
      {S::after_value, is<';'>, S::before_name},
      {S::after_value, isBlank, S::before_semicolon},
      // after the last chunk, trailers (name: value CRLF) and an empty line
      {S::trailer_start, is<'\r'>, S::final_lf},
      {S::trailer_start, isTokenByte, S::trailer_name},
      {S::trailer_name, isTokenByte, S::trailer_name},
      {S::trailer_name, is<':'>, S::trailer_value},
      {S::trailer_value, isValueByte, S::trailer_value},
      {S::trailer_value, is<'\r'>, S::trailer_lf},
      {S::trailer_lf, is<'\n'>, S::trailer_start},
      {S::final_lf, is<'\n'>, S::ended},
  };
  // Row order matters in quoted_value: the quote and backslash rows precede the broader
  // isValueByte.
  for (const Rule& rule : kRules)
    if (rule.from == state && rule.accepts(byte)) return rule.to;
  return S::malformed;
}

}  // namespace kv::http
