// The HTTP/1.1 server facility: one request head per connection, read into a
// buffer the caller lends, and one response written in one gathered write.
//
// Two layers. The pure core (headLength, parseHead, ChunkedDecoder) works on
// byte strings only: it never reads a socket, never allocates, and can be
// driven by a table of byte strings or a fuzzer. The socket side (Connection)
// does the reads, the time limits, the interim and refusal answers, the
// response write and the orderly close.
//
// A Request borrows its texts from the head buffer; it is valid as long as
// that buffer is and the Connection has not been finished.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.h"

namespace kv::http {

inline constexpr size_t kHeadBufferSize = 4096;

// The nine methods by their exact, case-sensitive names; any other token is
// `other` and keeps its raw bytes in Request::method_token.
enum class Method : uint8_t { GET, HEAD, POST, PUT, DELETE, CONNECT, OPTIONS, TRACE, PATCH, other };

enum class Version : uint8_t { http10, http11 };

enum class Expectation : uint8_t {
  none,
  continue_100,  // every expect header is exactly "100-continue"
  other,         // some expect header holds anything else
};

enum class BodyFraming : uint8_t { none, content_length, chunked };

struct Request {
  std::string_view method_token;  // as received, also for the nine
  std::string_view target;        // between the first and the last blank of the request line
  Method method;
  Version version;
  Expectation expectation;
  BodyFraming framing;
  // The request lets the connection stay open: its last connection header
  // holds anything but "close" (any case), or it has none and is HTTP/1.1.
  bool keep_alive;
  uint64_t content_length;  // with BodyFraming::content_length
};

// --- pure core ------------------------------------------------------------

// The head's length, its closing empty line included, once `received` holds
// that line; 0 while more bytes are needed. A line ends at LF with or without
// a CR before it, and empty lines before the request line are skipped
// (RFC 9112 section 2.2).
size_t headLength(std::string_view received);

// What the head reader makes of the bytes received so far: the head's length,
// or 0 while more may come. HttpHeadersOversize when `received` fills the
// whole capacity and the head has not ended; when the peer has ended the
// stream, HttpConnectionClosing before any byte, else HttpRequestTruncated.
Result<size_t> headProgress(std::string_view received, size_t capacity, bool peer_closed);

// Parses a complete head (as measured by headLength). HttpHeadersInvalid when
// it does not parse.
Result<Request> parseHead(std::string_view head);

// The chunked transfer coding (RFC 9112 section 7.1), decoded only to find
// where the body ends: data and trailers are dropped. Fed bytes as they come.
struct ChunkedDecoder {
  enum class State : uint8_t {
    size,       // hexadecimal digits of a chunk size
    extension,  // the rest of a size line, skipped
    size_lf,    // a CR ended the size line; LF must follow
    data,       // `remaining` bytes of chunk data
    data_cr,    // the line end after chunk data
    data_lf,
    trailer_start,  // the start of a trailer line, or the final empty line
    trailer_line,   // a trailer line, skipped
    trailer_lf,     // a CR began the final empty line
    done,
    invalid,
  };
  State state = State::size;
  bool size_has_digit = false;
  uint64_t remaining = 0;

  // Consumes bytes up to the end of the body; returns how many it took. Stops
  // early (taking fewer) once done or invalid.
  size_t feed(std::string_view bytes);
  bool done() const { return state == State::done; }
  bool invalid() const { return state == State::invalid; }
};

// --- responses ------------------------------------------------------------

struct Header {
  std::string_view name;
  std::string_view value;
};

struct RespondOptions {
  static constexpr size_t kMaxExtraHeaders = 25;

  // Absent (empty) writes the status's standard phrase.
  std::string_view reason;
  // At most kMaxExtraHeaders; names hold no colon and no line break.
  std::span<const Header> extra_headers;
  uint16_t status = 200;  // never 100
  // Whether this response lets the connection stay open; the request decides too.
  bool keep_alive = true;
};

// The standard reason phrase of a status (RFC 9110 section 15), or "".
std::string_view reasonPhrase(uint16_t status);

// --- time limits ----------------------------------------------------------

// The waits a connection may cost the one serving thread. The whole head must
// arrive within `head_ms` of accept (one deadline, so a client that trickles
// bytes is cut off too); a body read waits at most `body_read_ms` and the whole
// body `body_total_ms`; after a response the orderly close drains for at most
// `linger_ms`.
struct Limits {
  int head_ms;
  int body_read_ms;
  int body_total_ms;
  int linger_ms;
};

inline constexpr Limits kLimits{10'000, 10'000, 60'000, 2'000};

// The limits in force: kLimits, unless a test has set others.
Limits currentLimits();
// For tests only, so a deadline test need not wait ten seconds; nullptr
// restores kLimits. The program never calls it.
void setLimitsForTesting(const Limits* limits);

// --- socket side ----------------------------------------------------------

// One accepted connection over a blocking stream socket and the head buffer.
// The socket stays the caller's to close.
struct Connection {
  int fd;
  std::span<char> buffer;    // the head buffer: the head and what came behind it
  size_t filled;             // bytes received into `buffer`
  size_t head_len;           // bytes of the head, once received
  size_t consumed;           // bytes of `buffer` that belong to the request read so far
  int64_t head_deadline_ms;  // monotonic; 0 until the first wait
  bool peer_closed;          // the peer has ended its side of the stream
  bool body_pending;         // some of the request body was not read
  bool input_after_body;     // bytes past the request's end arrived (a further request)
  bool input_pending;        // the peer may still be sending when the exchange ends

  // Nothing buffered, ready for a head; the head deadline counts from now.
  static Connection init(int fd, std::span<char, kHeadBufferSize> buffer);

  // Reads until the head's closing empty line and parses it. Errors:
  // HttpHeadersOversize, HttpHeadersInvalid, HttpHeadersUnreadable,
  // HttpRequestTruncated, HttpConnectionClosing, ConnectionTimedOut.
  Result<Request> receiveHead();

  // Writes the one response to `request`: for a request that lets the
  // connection stay open, first the interim 100 Continue if asked for and the
  // dropping of the body; then the 417 refusal if an expectation is still
  // pending, else the status line, "connection: close" when the connection is
  // not to stay open, content-length, the extra headers, the empty line and
  // the body (not for HEAD). The body is not copied. Errors: the write's.
  Result<void> respond(const Request& request, std::string_view body,
                       const RespondOptions& options);

  // Ends the exchange. When the peer may still be sending, half-closes and
  // drops what arrives until the peer closes or linger_ms pass, so that
  // closing the socket does not reset the connection under a response the
  // peer has not read yet (RFC 9112 section 9.6). Otherwise returns at once.
  void finish();

 private:
  Result<void> discardBody(const Request& request);
};

}  // namespace kv::http
