#include "http/connection.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

namespace kv::http {
namespace {

// What the head reader decides once all of `bytes` has arrived (as much as
// the buffer takes) and the peer has then ended the stream.
Result<Request> receiveAll(std::string_view bytes) {
  const std::string_view held = bytes.substr(0, kHeadBufferSize);
  size_t len = TRY(headProgress(held, kHeadBufferSize, false));
  if (len == 0) len = TRY(headProgress(held, kHeadBufferSize, true));
  return parseHead(held.substr(0, len));
}

// A head of exactly `size` bytes, padded in one header line.
std::string headOfSize(size_t size) {
  const std::string start = "GET /health HTTP/1.1\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'p') + end;
}

struct Parsed {
  std::string_view method_token;
  Method method;
  std::string_view target;
  Version version;
  bool keep_alive;
  Expectation expectation = Expectation::none;
  BodyFraming framing = BodyFraming::none;
  uint64_t content_length = 0;
};

constexpr Version k10 = Version::http10;
constexpr Version k11 = Version::http11;

TEST(HttpHeadTest, ParsesWhatTheServerNeeds) {
  struct Case {
    std::string_view head;
    Parsed want;
  };
  const Case cases[] = {
      {"GET /health HTTP/1.1\r\n\r\n", {"GET", Method::GET, "/health", k11, true}},
      {"GET /health HTTP/1.0\r\n\r\n", {"GET", Method::GET, "/health", k10, false}},
      {"HEAD / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", {"HEAD", Method::HEAD, "/", k10, true}},
      {"PATCH / HTTP/1.1\r\nConnection: close\r\n\r\n", {"PATCH", Method::PATCH, "/", k11, false}},
      {"GET / HTTP/1.1\r\nconnection:CLOSE\r\n\r\n", {"GET", Method::GET, "/", k11, false}},
      // The last connection header decides, and only the exact word counts.
      {"GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n\r\n",
       {"GET", Method::GET, "/", k11, true}},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\nConnection: Close\r\n\r\n",
       {"GET", Method::GET, "/", k10, false}},
      {"GET / HTTP/1.1\r\nConnection: close, upgrade\r\n\r\n",
       {"GET", Method::GET, "/", k11, true}},
      // Bare LF line ends, mixed ones, and empty lines before the request line.
      {"DELETE /x HTTP/1.1\nHost: a\n\n", {"DELETE", Method::DELETE, "/x", k11, true}},
      {"OPTIONS * HTTP/1.1\r\nHost: a\n\r\n", {"OPTIONS", Method::OPTIONS, "*", k11, true}},
      {"\r\n\nTRACE / HTTP/1.1\r\n\r\n", {"TRACE", Method::TRACE, "/", k11, true}},
      // Tokens outside the nine keep their bytes; case matters.
      {"get /health HTTP/1.1\r\n\r\n", {"get", Method::other, "/health", k11, true}},
      {"BREW /pot HTTP/1.1\r\n\r\n", {"BREW", Method::other, "/pot", k11, true}},
      // The target is raw: everything between the first and the last blank.
      {"GET /health?full=1#x HTTP/1.1\r\n\r\n",
       {"GET", Method::GET, "/health?full=1#x", k11, true}},
      {"GET /a b HTTP/1.1\r\n\r\n", {"GET", Method::GET, "/a b", k11, true}},
      {"GET http://h/v1/models HTTP/1.1\r\n\r\n",
       {"GET", Method::GET, "http://h/v1/models", k11, true}},
      // Expectations: exact "100-continue" only, and one other spoils it.
      {"PUT / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n",
       {"PUT", Method::PUT, "/", k11, true, Expectation::continue_100}},
      {"PUT / HTTP/1.1\r\nExpect: 100-Continue\r\n\r\n",
       {"PUT", Method::PUT, "/", k11, true, Expectation::other}},
      {"PUT / HTTP/1.1\r\nExpect: 100-continue\r\nExpect: 100-continue\r\n\r\n",
       {"PUT", Method::PUT, "/", k11, true, Expectation::continue_100}},
      {"PUT / HTTP/1.1\r\nExpect: fast\r\nExpect: 100-continue\r\n\r\n",
       {"PUT", Method::PUT, "/", k11, true, Expectation::other}},
      // Body framing; values lose blanks and tabs at both ends.
      {"POST / HTTP/1.1\r\nContent-Length: \t 10 \t\r\n\r\n",
       {"POST", Method::POST, "/", k11, true, Expectation::none, BodyFraming::content_length, 10}},
      {"POST / HTTP/1.1\r\ncontent-length: 7\r\nContent-Length: 7\r\n\r\n",
       {"POST", Method::POST, "/", k11, true, Expectation::none, BodyFraming::content_length, 7}},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551615\r\n\r\n",
       {"POST", Method::POST, "/", k11, true, Expectation::none, BodyFraming::content_length,
        18446744073709551615u}},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n",
       {"POST", Method::POST, "/", k11, true, Expectation::none, BodyFraming::chunked}},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: gzip ,chunked\r\n\r\n",
       {"POST", Method::POST, "/", k11, true, Expectation::none, BodyFraming::chunked}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.head));
    const Result<Request> got = receiveAll(c.head);
    ASSERT_TRUE(got.ok()) << errorName(got.error());
    const Request& r = got.value();
    EXPECT_EQ(r.method_token, c.want.method_token);
    EXPECT_EQ(r.method, c.want.method);
    EXPECT_EQ(r.target, c.want.target);
    EXPECT_EQ(r.version, c.want.version);
    EXPECT_EQ(r.keep_alive, c.want.keep_alive);
    EXPECT_EQ(r.expectation, c.want.expectation);
    EXPECT_EQ(r.framing, c.want.framing);
    if (r.framing == BodyFraming::content_length) {
      EXPECT_EQ(r.content_length, c.want.content_length);
    }
  }
}

TEST(HttpHeadTest, EachFailureHasItsName) {
  struct Case {
    std::string head;
    Error error;
  };
  const std::string nul_in_target("GET /a\0b HTTP/1.1\r\n\r\n", 22);
  const Case cases[] = {
      {"", Error::HttpConnectionClosing},
      {"G", Error::HttpRequestTruncated},
      {"GET / HTTP/1.1\r\nHost: a\r\n", Error::HttpRequestTruncated},
      {"\r\n\r\n", Error::HttpRequestTruncated},
      {headOfSize(4097), Error::HttpHeadersOversize},
      {std::string(5000, 'A'), Error::HttpHeadersOversize},
      // Request lines.
      {"GET /\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET HTTP/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET  HTTP/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {" / HTTP/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.2\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / http/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/2\r\n\r\n", Error::HttpHeadersInvalid},
      {"G(T / HTTP/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET /\r HTTP/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET /a\tb HTTP/1.1\r\n\r\n", Error::HttpHeadersInvalid},
      {nul_in_target, Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\r\n\r\n", Error::HttpHeadersInvalid},
      // Header lines.
      {"GET / HTTP/1.1\r\nHost\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\n: a\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\nHost: a\r\n  folded\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\n\tHost: a\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\nX-A\rB: a\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", Error::HttpHeadersInvalid},
      {"GET / HTTP/1.1\r\nX: a\x01"
       "b\r\n\r\n",
       Error::HttpHeadersInvalid},
      // Framing that cannot be trusted.
      {"POST / HTTP/1.1\r\nContent-Length: +10\r\n\r\n", Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nContent-Length: 1 0\r\n\r\n", Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nContent-Length: 10, 10\r\n\r\n", Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nContent-Length: 18446744073709551616\r\n\r\n",
       Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n",
       Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nTransfer-Encoding:\r\n\r\n", Error::HttpHeadersInvalid},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       Error::HttpHeadersInvalid},
      {"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", Error::HttpHeadersInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head.substr(0, 80));
    const Result<Request> got = receiveAll(c.head);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(errorName(got.error()), errorName(c.error));
  }
}

TEST(HttpHeadTest, AHeadEndingAtTheBuffersLastByteIsAccepted) {
  const std::string exact = headOfSize(kHeadBufferSize);
  ASSERT_EQ(exact.size(), 4096u);
  EXPECT_EQ(headProgress(exact, kHeadBufferSize, false).value(), 4096u);
  const Result<Request> got = receiveAll(exact);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got.value().target, "/health");
  // One byte more and the full buffer holds no end yet.
  const std::string over = headOfSize(kHeadBufferSize + 1);
  const Result<size_t> cut =
      headProgress(std::string_view(over).substr(0, 4096), kHeadBufferSize, false);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error(), Error::HttpHeadersOversize);
}

TEST(HttpHeadTest, TheHeadEndsAtItsFirstEmptyLineAndWaitsBeforeIt) {
  const std::string_view with_body = "POST / HTTP/1.1\nContent-Length: 4\r\n\nbody";
  EXPECT_EQ(headLength(with_body), with_body.size() - 4);
  for (size_t n = 0; n < with_body.size() - 4; ++n)
    EXPECT_EQ(headProgress(with_body.substr(0, n), kHeadBufferSize, false).value(), 0u) << n;
}

// --- chunked bodies -------------------------------------------------------

struct ChunkCase {
  std::string_view bytes;
  bool done;
  bool invalid;
  size_t consumed;  // when done
};

const ChunkCase kChunkCases[] = {
    {"5\r\nhello\r\n0\r\n\r\n", true, false, 15},
    {"5\r\nhello\r\n0\r\n\r\nGET / HTTP/1.1", true, false, 15},
    {"A\r\n0123456789\r\n3\r\nabc\r\n0\r\n\r\n", true, false, 28},
    {"5;name=value; other\r\nhello\r\n00 ; x\r\n\r\n", true, false, 38},
    {"5\nhello\n0\n\n", true, false, 11},
    {"0\r\nExpires: never\r\nX: y\n\r\n", true, false, 26},
    {"0000000000000000000003\r\nabc\r\n0\r\n\r\n", true, false, 34},
    {"5\r\nhel", false, false, 0},
    {"0\r\nTrailer: x\r\n", false, false, 0},
    {"\r\n", false, true, 0},
    {"G\r\n", false, true, 0},
    {";x\r\n", false, true, 0},
    {"5\r\nhelloX\r\n", false, true, 0},
    {"5\r\nhello\rX", false, true, 0},
    {"5\rX", false, true, 0},
    {"5 x\r\nhello\r\n0\r\n\r\n", true, false, 17},
    {"10000000000000000\r\n", false, true, 0},
    {"0\r\n\rX", false, true, 0},
};

TEST(ChunkedDecoderTest, FindsTheBodysEnd) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(std::string(c.bytes));
    ChunkedDecoder decoder;
    const size_t used = decoder.feed(c.bytes);
    EXPECT_EQ(decoder.done(), c.done);
    EXPECT_EQ(decoder.invalid(), c.invalid);
    if (c.done) {
      EXPECT_EQ(used, c.consumed);
    }
  }
}

TEST(ChunkedDecoderTest, ByteByByteAgreesWithAllAtOnce) {
  for (const ChunkCase& c : kChunkCases) {
    SCOPED_TRACE(std::string(c.bytes));
    ChunkedDecoder decoder;
    size_t used = 0;
    for (size_t i = 0; i < c.bytes.size() && !decoder.done() && !decoder.invalid(); ++i)
      used += decoder.feed(c.bytes.substr(i, 1));
    EXPECT_EQ(decoder.done(), c.done);
    EXPECT_EQ(decoder.invalid(), c.invalid);
    if (c.done) {
      EXPECT_EQ(used, c.consumed);
    }
  }
}

// --- the socket side, over a socket pair -----------------------------------

struct Pair {
  int server = -1;
  int client = -1;
  Pair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      server = fds[0];
      client = fds[1];
    }
  }
  ~Pair() {
    if (server >= 0) close(server);
    if (client >= 0) close(client);
  }
  void send(std::string_view bytes) const {
    ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void endSending() const { shutdown(client, SHUT_WR); }
  // Everything the server side wrote, up to its end of stream.
  std::string readAll() const {
    std::string all;
    char chunk[65536];
    for (;;) {
      const ssize_t n = ::read(client, chunk, sizeof chunk);
      if (n <= 0) return all;
      all.append(chunk, static_cast<size_t>(n));
    }
  }
};

// A connection over a socket pair whose peer has sent `sent`, its head received.
struct Received {
  Pair pair;
  char buffer[kHeadBufferSize];
  Connection connection;
  Result<Request> request;

  explicit Received(std::string_view sent, bool end_sending = false)
      : connection(Connection::init(pair.server, buffer)), request(receive(sent, end_sending)) {}

 private:
  Result<Request> receive(std::string_view sent, bool end_sending) {
    pair.send(sent);
    if (end_sending) pair.endSending();
    return connection.receiveHead();
  }
};

struct ShortLimits {
  Limits limits{200, 200, 1000, 200};
  ShortLimits() { setLimitsForTesting(&limits); }
  ~ShortLimits() { setLimitsForTesting(nullptr); }
};

constexpr Header kJson[] = {{"content-type", "application/json"}};

TEST(HttpConnectionTest, RespondWritesTheHeadAndTheBody) {
  struct Case {
    std::string_view request;
    RespondOptions options;
    std::string_view body;
    std::string_view want;
  };
  constexpr Header kTwo[] = {{"x-empty", ""}, {"x-b", "2"}};
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n",
       {{}, kJson, 200},
       "{}",
       "HTTP/1.1 200 OK\r\ncontent-length: 2\r\ncontent-type: application/json\r\n\r\n{}"},
      {"GET / HTTP/1.0\r\n\r\n",
       {{}, {}, 501},
       "no",
       "HTTP/1.1 501 Not Implemented\r\nconnection: close\r\ncontent-length: 2\r\n\r\nno"},
      {"HEAD / HTTP/1.1\r\n\r\n",
       {{}, kTwo, 404},
       "gone",
       "HTTP/1.1 404 Not Found\r\ncontent-length: 4\r\nx-empty: \r\nx-b: 2\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n",
       {"Fine", {}, 299},
       "",
       "HTTP/1.1 299 Fine\r\ncontent-length: 0\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n", {{}, {}, 299}, "", "HTTP/1.1 299 \r\ncontent-length: 0\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n",
       {{}, {}, 200, false},
       "",
       "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.want));
    Received got(c.request);
    ASSERT_TRUE(got.request.ok());
    ASSERT_TRUE(got.connection.respond(got.request.value(), c.body, c.options).ok());
    got.connection.finish();
    shutdown(got.pair.server, SHUT_WR);
    EXPECT_EQ(got.pair.readAll(), c.want);
  }
}

TEST(HttpConnectionTest, AChunkedBodyIsDroppedAcrossReadsAndTheResponseFollows) {
  Received got("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
  ASSERT_TRUE(got.request.ok());
  std::thread rest(
      [&] { got.pair.send("lo\r\n186A0\r\n" + std::string(100000, 'z') + "\r\n0\r\n\r\n"); });
  ASSERT_TRUE(got.connection.respond(got.request.value(), "ok", {{}, {}, 200}).ok());
  rest.join();
  EXPECT_FALSE(got.connection.input_pending);
  shutdown(got.pair.server, SHUT_WR);
  EXPECT_EQ(got.pair.readAll(), "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
}

TEST(HttpConnectionTest, ABodyThatEndsEarlyOrStopsOrIsBadClosesTheConnection) {
  ShortLimits short_limits;
  struct Case {
    std::string_view sent;
    bool end_sending;
    bool input_pending;
  };
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", true, false},
      {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", false, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, true},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent));
    Received got(c.sent, c.end_sending);
    ASSERT_TRUE(got.request.ok());
    ASSERT_TRUE(got.connection.respond(got.request.value(), "", {{}, {}, 200}).ok());
    EXPECT_EQ(got.connection.input_pending, c.input_pending);
    shutdown(got.pair.server, SHUT_WR);
    EXPECT_EQ(got.pair.readAll(),
              "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 0\r\n\r\n");
  }
}

TEST(HttpConnectionTest, WhatMayStillBeSentDecidesTheLinger) {
  struct Case {
    std::string_view sent;
    bool input_pending;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", false},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", false},
      {"GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n", true},
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET", true},
      {"POST / HTTP/1.1\r\nConnection: close\r\nContent-Length: 3\r\n\r\n", true},
      {"POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n", false},
      {"POST / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sent));
    Received got(c.sent);
    ASSERT_TRUE(got.request.ok());
    ASSERT_TRUE(got.connection.respond(got.request.value(), "", {{}, {}, 200}).ok());
    EXPECT_EQ(got.connection.input_pending, c.input_pending);
  }
}

TEST(HttpConnectionTest, SocketSideFailures) {
  ShortLimits short_limits;
  char buffer[kHeadBufferSize];
  {
    // A descriptor that cannot be read as a socket.
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Connection connection = Connection::init(fds[0], buffer);
    const Result<Request> got = connection.receiveHead();
    close(fds[0]);
    close(fds[1]);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), Error::HttpHeadersUnreadable);
  }
  {
    // A peer that sends part of a head and then nothing.
    Pair pair;
    pair.send("GET / HTTP/1.1\r\n");
    Connection connection = Connection::init(pair.server, buffer);
    const Result<Request> got = connection.receiveHead();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), Error::ConnectionTimedOut);
    EXPECT_FALSE(connection.input_pending);
  }
  {
    // A head cut off at the buffer's end leaves the peer mid-send.
    Pair pair;
    pair.send(std::string(5000, 'a'));
    Connection connection = Connection::init(pair.server, buffer);
    const Result<Request> got = connection.receiveHead();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), Error::HttpHeadersOversize);
    EXPECT_TRUE(connection.input_pending);
  }
}

TEST(HttpConnectionTest, TheLingerEndsWhenThePeerCloses) {
  // A peer that keeps sending after the answer and then closes: the drain
  // takes all of it and returns at the end of stream, well inside the bound.
  Limits long_linger{200, 200, 1000, 60'000};
  setLimitsForTesting(&long_linger);
  Received got("GET / HTTP/1.1\r\n\r\nGET /");
  ASSERT_TRUE(got.request.ok());
  ASSERT_TRUE(got.connection.respond(got.request.value(), "", {{}, {}, 204}).ok());
  std::thread peer([&] {
    EXPECT_EQ(got.pair.readAll(), "HTTP/1.1 204 No Content\r\ncontent-length: 0\r\n\r\n");
    got.pair.send(std::string(200000, 'm'));
    close(got.pair.client);
    got.pair.client = -1;
  });
  got.connection.finish();
  peer.join();
  setLimitsForTesting(nullptr);
}

// A signal that interrupts the writer's blocking writev, so it must resume
// after short writes and EINTR.
void ignoreSignal(int) {}

TEST(HttpConnectionTest, AGatheredWriteResumesAfterSignalsAndShortWrites) {
  struct sigaction action {};
  action.sa_handler = ignoreSignal;  // no SA_RESTART: writev returns early
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  Received got("GET / HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(got.request.ok());
  const Pair& pair = got.pair;
  int small = 4096;
  setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string body(3 << 20, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);

  const pthread_t writer = pthread_self();
  std::atomic<bool> writing{true};
  std::string received;
  std::thread reader([&] {
    char chunk[1000];
    for (;;) {
      const ssize_t n = ::read(pair.client, chunk, sizeof chunk);
      if (n <= 0) break;
      received.append(chunk, static_cast<size_t>(n));
      if (writing.load()) pthread_kill(writer, SIGUSR1);
    }
  });
  const Result<void> written = got.connection.respond(got.request.value(), body, {{}, {}, 200});
  writing.store(false);
  shutdown(pair.server, SHUT_WR);
  reader.join();
  sigaction(SIGUSR1, &previous, nullptr);
  ASSERT_TRUE(written.ok()) << errorName(written.error());
  const std::string head = "HTTP/1.1 200 OK\r\ncontent-length: 3145728\r\n\r\n";
  ASSERT_EQ(received.size(), head.size() + body.size());
  EXPECT_EQ(received.substr(0, head.size()), head);
  EXPECT_TRUE(received.substr(head.size()) == body);
}

}  // namespace
}  // namespace kv::http
