#include "http/connection.h"

#include <algorithm>
#include <array>

namespace kv::http {

namespace {

using os::Clock;

static_assert(Response::kMaxPieces <= os::kMaxSendPieces);

// Dropped bytes pass through here, not the head buffer that the Request borrows.
using Scratch = std::array<char, 16384>;

// A megabyte: more than a socket holds at rest, and an end to a peer that goes on.
constexpr int kMaxDrainReads = 64;

}  // namespace

Result<Request> Connection::receiveHead() {
  const Clock::time_point deadline = Clock::now() + limits_.head;
  std::string_view received;
  size_t length = 0;
  while (length == 0) {
    const size_t count = TRY(receiveHeadBytes(received.size(), deadline));
    received = {buffer_.data(), received.size() + count};
    length = headLength(received);
  }
  const Request request = TRY(parseHead(received.substr(0, length)));
  body_ = BodyReader(request);
  takeBody(received.substr(length), received.size() == buffer_.size());
  return request;
}

// Reads at least one more byte of a head of which the buffer holds `filled`.
Result<size_t> Connection::receiveHeadBytes(size_t filled, Clock::time_point deadline) {
  if (filled == buffer_.size()) return fail(Error::HttpHeadersOversize);
  const Result<size_t> count = os::receive(socket_, buffer_.subspan(filled), deadline);
  if (!count.ok()) {
    const bool timed_out = count.error() == Error::ConnectionTimedOut;
    return fail(timed_out ? Error::ConnectionTimedOut : Error::HttpHeadersUnreadable);
  }
  if (count.value() == 0)
    return fail(filled == 0 ? Error::HttpConnectionClosing : Error::HttpRequestTruncated);
  return count;
}

Result<void> Connection::respond(const Request& request, std::string_view body,
                                 const RespondOptions& options) {
  const bool may_stay_open = request.keep_alive && options.keep_alive;
  if (request.expectation == Expectation::continue_100 && may_stay_open) {
    TRY(os::sendAll(socket_, {&kContinue, 1}));
  } else if (request.expectation != Expectation::none) {
    // The peer may be holding its body back for our word, so don't wait for it.
    return os::sendAll(socket_, {&kExpectationFailed, 1});
  }
  const bool stays_open = may_stay_open && dropBody();
  const Response response(request, body, options, /*closing=*/!stays_open);
  return os::sendAll(socket_, response.pieces());
}

// Whether the body was read to its end.
bool Connection::dropBody() {
  const Clock::time_point deadline = Clock::now() + limits_.body;
  while (!body_.ended() && !body_.malformed())
    if (!dropSomeBody(std::min(deadline, Clock::now() + limits_.body_pause))) break;
  return body_.ended();
}

// One read; false when the peer is gone or the deadline has passed.
bool Connection::dropSomeBody(Clock::time_point deadline) {
  Scratch scratch;
  const Result<size_t> count = os::receive(socket_, scratch, deadline);
  if (!count.ok() || count.value() == 0) return false;
  takeBody({scratch.data(), count.value()}, count.value() == scratch.size());
  return true;
}

void Connection::takeBody(std::string_view bytes, bool filled_buffer) {
  more_input_ = body_.feed(bytes) < bytes.size() || filled_buffer;
}

void Connection::finish() {
  if (body_.ended() && !more_input_) return;  // the usual case costs no call
  os::endSending(socket_);
  // A malformed body shows no end, so there the peer's close has to stand for it.
  const Clock::time_point deadline = Clock::now() + limits_.linger;
  while (!body_.ended())
    if (!dropSomeBody(deadline)) break;
  dropArrived();
}

void Connection::dropArrived() const {
  Scratch scratch;
  for (int reads = 0; reads < kMaxDrainReads; ++reads) {
    const Result<size_t> count = os::receiveArrived(socket_, scratch);
    if (!count.ok() || count.value() == 0) return;
  }
}

}  // namespace kv::http
