#include "http/connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>

#include "base/digits.h"

namespace kv::http {

namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::string_view kRefusal =
    "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n";
constexpr std::string_view kConnectionClose = "connection: close\r\n";

struct StatusText {
  uint16_t status;
  std::string_view reason;
  std::string_view line;  // the whole status line, so the common case is one piece
};

#define KV_STATUS(code, reason) \
  StatusText { code, reason, "HTTP/1.1 " #code " " reason "\r\n" }
constexpr StatusText kStatusTexts[] = {
    KV_STATUS(100, "Continue"),
    KV_STATUS(101, "Switching Protocols"),
    KV_STATUS(200, "OK"),
    KV_STATUS(201, "Created"),
    KV_STATUS(202, "Accepted"),
    KV_STATUS(203, "Non-Authoritative Information"),
    KV_STATUS(204, "No Content"),
    KV_STATUS(205, "Reset Content"),
    KV_STATUS(206, "Partial Content"),
    KV_STATUS(300, "Multiple Choices"),
    KV_STATUS(301, "Moved Permanently"),
    KV_STATUS(302, "Found"),
    KV_STATUS(303, "See Other"),
    KV_STATUS(304, "Not Modified"),
    KV_STATUS(305, "Use Proxy"),
    KV_STATUS(307, "Temporary Redirect"),
    KV_STATUS(308, "Permanent Redirect"),
    KV_STATUS(400, "Bad Request"),
    KV_STATUS(401, "Unauthorized"),
    KV_STATUS(402, "Payment Required"),
    KV_STATUS(403, "Forbidden"),
    KV_STATUS(404, "Not Found"),
    KV_STATUS(405, "Method Not Allowed"),
    KV_STATUS(406, "Not Acceptable"),
    KV_STATUS(407, "Proxy Authentication Required"),
    KV_STATUS(408, "Request Timeout"),
    KV_STATUS(409, "Conflict"),
    KV_STATUS(410, "Gone"),
    KV_STATUS(411, "Length Required"),
    KV_STATUS(412, "Precondition Failed"),
    KV_STATUS(413, "Content Too Large"),
    KV_STATUS(414, "URI Too Long"),
    KV_STATUS(415, "Unsupported Media Type"),
    KV_STATUS(416, "Range Not Satisfiable"),
    KV_STATUS(417, "Expectation Failed"),
    KV_STATUS(421, "Misdirected Request"),
    KV_STATUS(422, "Unprocessable Content"),
    KV_STATUS(426, "Upgrade Required"),
    KV_STATUS(500, "Internal Server Error"),
    KV_STATUS(501, "Not Implemented"),
    KV_STATUS(502, "Bad Gateway"),
    KV_STATUS(503, "Service Unavailable"),
    KV_STATUS(504, "Gateway Timeout"),
    KV_STATUS(505, "HTTP Version Not Supported"),
};
#undef KV_STATUS

const StatusText* findStatus(uint16_t status) {
  for (const StatusText& s : kStatusTexts)
    if (s.status == status) return &s;
  return nullptr;
}

constexpr std::string_view kMethodNames[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};

Method methodFromToken(std::string_view token) {
  for (size_t i = 0; i < std::size(kMethodNames); ++i)
    if (token == kMethodNames[i]) return static_cast<Method>(i);
  return Method::other;
}

// RFC 9110 section 5.6.2.
bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!isTokenChar(static_cast<unsigned char>(c))) return false;
  return true;
}

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A field value may hold blanks, tabs, visible characters and bytes of 0x80
// and above, nothing else (RFC 9110 section 5.5).
bool isFieldValue(std::string_view text) {
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (isControl(c) && c != '\t') return false;
  }
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Takes the next line off `rest`, without its LF and the CR before it; false
// when no LF is left.
bool nextLine(std::string_view& rest, std::string_view& line) {
  const size_t lf = rest.find('\n');
  if (lf == std::string_view::npos) return false;
  line = rest.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  rest.remove_prefix(lf + 1);
  return true;
}

bool parseDecimal(std::string_view text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::atomic<const Limits*> g_test_limits{nullptr};

int64_t monotonicMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

Result<void> waitReadable(int fd, int64_t deadline_ms) {
  for (;;) {
    const int64_t left = deadline_ms - monotonicMillis();
    if (left <= 0) return fail(Error::ConnectionTimedOut);
    pollfd request{fd, POLLIN, 0};
    const int ready = ::poll(&request, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return fail(errorFromErrno(errno));
  }
}

// One read of what is there; only when nothing is does it wait, until the
// deadline that `deadline()` gives at that moment. Requests mostly arrive
// whole before they are read, so the usual cost is one recv: no poll, no clock.
// Returns 0 when the peer has ended the stream.
template <class DeadlineFn>
Result<size_t> receive(int fd, char* bytes, size_t len, DeadlineFn deadline) {
  for (;;) {
    const ssize_t n = ::recv(fd, bytes, len, MSG_DONTWAIT);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errorFromErrno(errno));
    TRY(waitReadable(fd, deadline()));
  }
}

Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errorFromErrno(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// The pieces of one response, pointing at constants, the caller's headers and
// body, and local digits: nothing is copied before the kernel does.
struct Gather {
  static constexpr size_t kMaxPieces = 12 + 4 * RespondOptions::kMaxExtraHeaders;
  iovec pieces[kMaxPieces];
  int count = 0;

  void add(std::string_view s) {
    if (s.empty()) return;
    pieces[count++] = iovec{const_cast<char*>(s.data()), s.size()};
  }

  // One writev, resumed after a short write or a signal until all is out.
  Result<void> writeAll(int fd) {
    iovec* next = pieces;
    int left = count;
    while (left > 0) {
      const ssize_t n = ::writev(fd, next, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errorFromErrno(errno));
      }
      size_t written = static_cast<size_t>(n);
      while (left > 0 && written >= next->iov_len) {
        written -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + written;
        next->iov_len -= written;
      }
    }
    return {};
  }
};

}  // namespace

// --- pure core ------------------------------------------------------------

size_t headLength(std::string_view received) {
  bool seen_request_line = false;
  size_t line_start = 0;
  for (;;) {
    const size_t lf = received.find('\n', line_start);
    if (lf == std::string_view::npos) return 0;
    const size_t len = lf - line_start;
    const bool empty = len == 0 || (len == 1 && received[line_start] == '\r');
    if (!empty) {
      seen_request_line = true;
    } else if (seen_request_line) {
      return lf + 1;
    }
    line_start = lf + 1;
  }
}

Result<size_t> headProgress(std::string_view received, size_t capacity, bool peer_closed) {
  const size_t len = headLength(received);
  if (len != 0) return len;
  if (peer_closed)
    return fail(received.empty() ? Error::HttpConnectionClosing : Error::HttpRequestTruncated);
  if (received.size() >= capacity) return fail(Error::HttpHeadersOversize);
  return size_t{0};
}

Result<Request> parseHead(std::string_view head) {
  std::string_view rest = head;
  std::string_view line;
  do {
    if (!nextLine(rest, line)) return fail(Error::HttpHeadersInvalid);
  } while (line.empty());

  // The target is whatever stands between the first and the last blank, so a
  // blank inside it stays part of it; control bytes (a bare CR among them)
  // make the line invalid (RFC 9112 section 2.2).
  const size_t first_blank = line.find(' ');
  const size_t last_blank = line.rfind(' ');
  if (first_blank == std::string_view::npos || first_blank == last_blank)
    return fail(Error::HttpHeadersInvalid);
  Request request{};
  request.method_token = line.substr(0, first_blank);
  request.target = line.substr(first_blank + 1, last_blank - first_blank - 1);
  const std::string_view version = line.substr(last_blank + 1);
  if (!isToken(request.method_token) || request.target.empty())
    return fail(Error::HttpHeadersInvalid);
  for (const char c : request.target)
    if (isControl(static_cast<unsigned char>(c))) return fail(Error::HttpHeadersInvalid);
  if (version == "HTTP/1.1") {
    request.version = Version::http11;
  } else if (version == "HTTP/1.0") {
    request.version = Version::http10;
  } else {
    return fail(Error::HttpHeadersInvalid);
  }
  request.method = methodFromToken(request.method_token);

  bool has_connection = false;
  std::string_view connection;
  bool has_content_length = false;
  bool has_transfer_encoding = false;
  bool chunked_last = false;
  for (;;) {
    if (!nextLine(rest, line)) return fail(Error::HttpHeadersInvalid);
    if (line.empty()) break;
    // Obsolete line folding is refused, not unfolded (RFC 9112 section 5.2).
    if (isBlank(line.front())) return fail(Error::HttpHeadersInvalid);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return fail(Error::HttpHeadersInvalid);
    // A blank before the colon fails the token test (RFC 9112 section 5.1).
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = trimBlanks(line.substr(colon + 1));
    if (!isToken(name) || !isFieldValue(value)) return fail(Error::HttpHeadersInvalid);

    if (equalsIgnoringCase(name, "connection")) {
      has_connection = true;
      connection = value;
    } else if (equalsIgnoringCase(name, "expect")) {
      if (value == "100-continue" && request.expectation != Expectation::other)
        request.expectation = Expectation::continue_100;
      else
        request.expectation = Expectation::other;
    } else if (equalsIgnoringCase(name, "content-length")) {
      // Digits only; a repeat must agree (RFC 9112 section 6.3).
      uint64_t length = 0;
      if (!parseDecimal(value, length)) return fail(Error::HttpHeadersInvalid);
      if (has_content_length && length != request.content_length)
        return fail(Error::HttpHeadersInvalid);
      has_content_length = true;
      request.content_length = length;
    } else if (equalsIgnoringCase(name, "transfer-encoding")) {
      // Only the final coding decides the framing: the codings of all the
      // lines form one list, so the last line's last entry is the final one.
      has_transfer_encoding = true;
      const size_t comma = value.rfind(',');
      const std::string_view final_coding =
          trimBlanks(comma == std::string_view::npos ? value : value.substr(comma + 1));
      chunked_last = equalsIgnoringCase(final_coding, "chunked");
    }
  }

  if (has_transfer_encoding) {
    // A request whose length cannot be told for sure is refused (RFC 9112
    // section 6.3): a final coding other than chunked, a transfer coding on
    // HTTP/1.0, or a content length beside it, which is how requests are
    // smuggled past a proxy.
    if (!chunked_last || request.version == Version::http10 || has_content_length)
      return fail(Error::HttpHeadersInvalid);
    request.framing = BodyFraming::chunked;
  } else if (has_content_length) {
    request.framing = BodyFraming::content_length;
  }
  request.keep_alive = has_connection ? !equalsIgnoringCase(connection, "close")
                                      : request.version == Version::http11;
  return request;
}

size_t ChunkedDecoder::feed(std::string_view bytes) {
  size_t i = 0;
  auto endSizeLine = [&] {
    state = remaining == 0 ? State::trailer_start : State::data;
    size_has_digit = false;
  };
  while (i < bytes.size() && state != State::done && state != State::invalid) {
    if (state == State::data) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining, bytes.size() - i));
      remaining -= take;
      i += take;
      if (remaining == 0) state = State::data_cr;
      continue;
    }
    const char c = bytes[i++];
    switch (state) {
      case State::size: {
        const int digit = hexValue(c);
        if (digit >= 0) {
          if (remaining > (UINT64_MAX >> 4)) {
            state = State::invalid;
          } else {
            remaining = remaining * 16 + static_cast<uint64_t>(digit);
            size_has_digit = true;
          }
        } else if (!size_has_digit) {
          state = State::invalid;
        } else if (c == ';' || isBlank(c)) {
          state = State::extension;
        } else if (c == '\r') {
          state = State::size_lf;
        } else if (c == '\n') {
          endSizeLine();
        } else {
          state = State::invalid;
        }
        break;
      }
      case State::extension:
        if (c == '\r')
          state = State::size_lf;
        else if (c == '\n')
          endSizeLine();
        break;
      case State::size_lf:
        if (c == '\n')
          endSizeLine();
        else
          state = State::invalid;
        break;
      case State::data_cr:
        if (c == '\r')
          state = State::data_lf;
        else
          state = c == '\n' ? State::size : State::invalid;
        break;
      case State::data_lf:
        state = c == '\n' ? State::size : State::invalid;
        break;
      case State::trailer_start:
        if (c == '\r')
          state = State::trailer_lf;
        else
          state = c == '\n' ? State::done : State::trailer_line;
        break;
      case State::trailer_line:
        if (c == '\n') state = State::trailer_start;
        break;
      case State::trailer_lf:
        state = c == '\n' ? State::done : State::invalid;
        break;
      case State::data:
      case State::done:
      case State::invalid:
        break;
    }
  }
  return i;
}

std::string_view reasonPhrase(uint16_t status) {
  const StatusText* known = findStatus(status);
  return known != nullptr ? known->reason : std::string_view();
}

// --- time limits ----------------------------------------------------------

Limits currentLimits() {
  const Limits* limits = g_test_limits.load(std::memory_order_acquire);
  return limits != nullptr ? *limits : kLimits;
}

void setLimitsForTesting(const Limits* limits) {
  g_test_limits.store(limits, std::memory_order_release);
}

// --- socket side ----------------------------------------------------------

Connection Connection::init(int fd, std::span<char, kHeadBufferSize> buffer) {
  Connection connection{};
  connection.fd = fd;
  connection.buffer = buffer;
  return connection;
}

Result<Request> Connection::receiveHead() {
  const int head_ms = currentLimits().head_ms;
  // The deadline is fixed at the first wait rather than at accept: the reads
  // before it took no time to speak of, and the fast path reads no clock.
  auto deadline = [&] {
    if (head_deadline_ms == 0) head_deadline_ms = monotonicMillis() + head_ms;
    return head_deadline_ms;
  };
  for (;;) {
    const Result<size_t> got =
        receive(fd, buffer.data() + filled, buffer.size() - filled, deadline);
    if (!got.ok()) {
      if (got.error() == Error::ConnectionTimedOut) return fail(Error::ConnectionTimedOut);
      return fail(Error::HttpHeadersUnreadable);
    }
    if (got.value() == 0) peer_closed = true;
    filled += got.value();
    const Result<size_t> progress =
        headProgress({buffer.data(), filled}, buffer.size(), peer_closed);
    if (!progress.ok()) {
      // A head cut off at the buffer's end: the peer is likely still sending it.
      input_pending = progress.error() == Error::HttpHeadersOversize;
      return propagate(progress.error(), __FILE__, __LINE__);
    }
    if (progress.value() != 0) {
      head_len = progress.value();
      consumed = head_len;
      return parseHead({buffer.data(), head_len});
    }
  }
}

Result<void> Connection::discardBody(const Request& request) {
  if (request.framing == BodyFraming::none) return {};
  const bool chunked = request.framing == BodyFraming::chunked;
  ChunkedDecoder decoder;
  uint64_t left = request.content_length;
  // Takes what belongs to the body; answers whether the body has ended.
  auto take = [&](std::string_view bytes, size_t& used) {
    if (chunked) {
      used = decoder.feed(bytes);
      return decoder.done();
    }
    used = static_cast<size_t>(std::min<uint64_t>(left, bytes.size()));
    left -= used;
    return left == 0;
  };

  body_pending = true;
  size_t used = 0;
  const bool ended = take({buffer.data() + consumed, filled - consumed}, used);
  consumed += used;
  if (ended) {
    body_pending = false;
    return {};
  }
  if (decoder.invalid()) return fail(Error::HttpHeadersInvalid);
  if (peer_closed) return fail(Error::HttpRequestTruncated);

  // The rest goes through a scratch buffer so the head (and the views of the
  // request into it) stays intact.
  const Limits limits = currentLimits();
  const int64_t body_deadline = monotonicMillis() + limits.body_total_ms;
  auto deadline = [&] { return std::min(monotonicMillis() + limits.body_read_ms, body_deadline); };
  char scratch[kHeadBufferSize];
  for (;;) {
    const size_t n = TRY(receive(fd, scratch, sizeof scratch, deadline));
    if (n == 0) {
      peer_closed = true;
      return fail(Error::HttpRequestTruncated);
    }
    if (take({scratch, n}, used)) {
      body_pending = false;
      input_after_body = used < n;
      return {};
    }
    if (decoder.invalid()) return fail(Error::HttpHeadersInvalid);
    // A peer that never lets a read wait is held to the whole-body limit too.
    if (monotonicMillis() >= body_deadline) return fail(Error::ConnectionTimedOut);
  }
}

Result<void> Connection::respond(const Request& request, std::string_view body,
                                 const RespondOptions& options) {
  assert(options.status != 100 && options.extra_headers.size() <= RespondOptions::kMaxExtraHeaders);
  bool keep_alive = request.keep_alive && options.keep_alive;
  Expectation pending = request.expectation;
  if (keep_alive) {
    if (pending == Expectation::continue_100) {
      TRY(writeAll(fd, kContinue));
      pending = Expectation::none;
    }
    if (!discardBody(request).ok()) keep_alive = false;
  } else {
    body_pending = request.framing == BodyFraming::chunked ||
                   (request.framing == BodyFraming::content_length && request.content_length > 0);
  }
  input_pending = !peer_closed && (body_pending || input_after_body || filled > consumed);

  Result<void> written{};
  if (pending != Expectation::none) {
    written = writeAll(fd, kRefusal);
  } else {
    Gather gather;
    const StatusText* known = findStatus(options.status);
    const Digits status(options.status);
    if (options.reason.empty() && known != nullptr) {
      gather.add(known->line);
    } else {
      gather.add("HTTP/1.1 ");
      gather.add(status.view());
      gather.add(" ");
      gather.add(options.reason.empty() ? reasonPhrase(options.status) : options.reason);
      gather.add("\r\n");
    }
    if (!keep_alive) gather.add(kConnectionClose);
    const Digits length(body.size());
    gather.add("content-length: ");
    gather.add(length.view());
    for (const Header& header : options.extra_headers) {
      gather.add("\r\n");
      gather.add(header.name);
      gather.add(": ");
      gather.add(header.value);
    }
    gather.add("\r\n\r\n");
    if (request.method != Method::HEAD) gather.add(body);
    written = gather.writeAll(fd);
  }
  // Lingering for a peer that cannot take our bytes would only cost time.
  if (!written.ok()) input_pending = false;
  return written;
}

void Connection::finish() {
  if (!input_pending) return;
  input_pending = false;
  if (::shutdown(fd, SHUT_WR) != 0) return;
  const int64_t deadline = monotonicMillis() + currentLimits().linger_ms;
  char scratch[kHeadBufferSize];
  for (;;) {
    const Result<size_t> got = receive(fd, scratch, sizeof scratch, [&] { return deadline; });
    if (!got.ok() || got.value() == 0) return;
    if (monotonicMillis() >= deadline) return;
  }
}

}  // namespace kv::http
