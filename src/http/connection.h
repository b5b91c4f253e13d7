// One exchange on an accepted socket: receiveHead, respond, finish. It does
// the reads, the time limits, the interim and refusal answers and what must
// precede the close. The socket and the head buffer stay the caller's, and the
// Request borrows its texts from that buffer.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"
#include "http/body.h"
#include "http/head.h"
#include "http/response.h"
#include "os/socket.h"

namespace kv::http {

inline constexpr size_t kHeadBufferSize = 4096;

// How long one client may hold the only serving thread.
struct Limits {
  std::chrono::milliseconds head = std::chrono::seconds(10);        // for the whole head
  std::chrono::milliseconds body_pause = std::chrono::seconds(10);  // between bytes of the body
  std::chrono::milliseconds body = std::chrono::seconds(60);        // for the whole body
  std::chrono::milliseconds linger = std::chrono::seconds(2);       // for its rest after the answer
};

class Connection {
 public:
  Connection(int socket, std::span<char, kHeadBufferSize> buffer, const Limits& limits)
      : socket_(socket), buffer_(buffer), limits_(limits) {}

  // Reads until the head's closing empty line and parses it. Errors:
  // HttpHeadersOversize, HttpHeadersInvalid, HttpHeadersUnreadable,
  // HttpRequestTruncated, HttpConnectionClosing, ConnectionTimedOut.
  Result<Request> receiveHead();

  // Writes the one response, or at once the 417 when the request expects what
  // it cannot have. Where the connection may stay open, 100 Continue (if asked
  // for) and the dropping of the body come first, and a body that cannot be
  // read makes the response announce the close. Errors: the write's.
  Result<void> respond(const Request& request, std::string_view body,
                       const RespondOptions& options);

  // After a response, makes the socket safe to close. Closing over unread input sends a reset,
  // which can cost the peer its answer (RFC 9112 section 9.6), so that input is
  // dropped. It waits only for a body whose end has not been seen.
  void finish();

 private:
  Result<size_t> receiveHeadBytes(size_t filled, os::Clock::time_point deadline);
  bool dropBody();
  bool dropSomeBody(os::Clock::time_point deadline);
  void takeBody(std::string_view bytes, bool filled_buffer);
  void dropArrived() const;

  int socket_;
  std::span<char> buffer_;
  Limits limits_;
  BodyReader body_;
  bool more_input_ = false;  // the last read hinted at bytes behind the request
};

}  // namespace kv::http
