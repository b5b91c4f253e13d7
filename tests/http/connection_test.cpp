/*
 * Runs a Connection over a local socket pair and checks the bytes the peer gets back or the error
 * that comes out. Pair holds both ends, and its serve() takes one request through receiveHead(),
 * respond() and finish() before it ends the sending side. Around that path the tests vary how the
 * request is split, how long the limits are and how the writes are interrupted. The last test
 * compares the default limits with the readme.
 */
#include "http/connection.h"

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_fixture.h"
#include "support/loopback.h"

namespace kv::http {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::paddedHead;

std::array<int, 2> socketPair() {
  std::array<int, 2> ends{-1, -1};
  socketpair(AF_UNIX, SOCK_STREAM, 0, ends.data());
  return ends;
}

// A connection over a socket pair, and its peer.
struct Pair {
  // The members are initialised in this order: the sockets and the buffer must exist before the
  // connection that uses them. The connection and server_end work on the same descriptor.
  std::array<int, 2> ends = socketPair();
  Client server_end{ends[0]};
  Client peer{ends[1]};
  char buffer[kHeadBufferSize] = {};
  Connection connection{ends[0], buffer, Limits{}};

  // The whole exchange; the peer's reads then come to an end.
  Result<void> serve(std::string_view body, const RespondOptions& options = {}) {
    // TRY returns the error at once, so after a failed receive or respond neither finish() nor
    // endSending() runs.
    const Request request = TRY(connection.receiveHead());
    TRY(connection.respond(request, body, options));
    connection.finish();
    server_end.endSending();
    return {};
  }
};

TEST(ConnectionTest, RespondWritesTheHeadAndTheBody) {
  struct Case {
    std::string_view request;
    RespondOptions options;
    std::string_view body;
    std::string want;
  };
  const Header two[] = {{"x-empty", ""}, {"x-b", "2"}};
  // Fills the extra headers to the permitted maximum, to show that a full set is still written
  // whole and in order.
  const std::vector<Header> most(RespondOptions::kMaxExtraHeaders, Header{"a", "b"});
  std::string most_lines;
  for (size_t i = 0; i < most.size(); ++i) most_lines += "a: b\r\n";
  // The answer to HEAD declares the length of the body, 4, but leaves the body out. The HTTP/1.0
  // request is answered with an HTTP/1.1 status line and "connection: close", whereas a 1.1
  // connection that stays open gets no connection header. Extra headers come last, and an empty
  // value keeps the blank after its colon.
  const Case cases[] = {
      {"GET / HTTP/1.0\r\n\r\n",
       {.status = Status::not_implemented},
       "no",
       "HTTP/1.1 501 Not Implemented\r\nconnection: close\r\ncontent-length: 2\r\n\r\nno"},
      {"HEAD / HTTP/1.1\r\n\r\n",
       {.extra_headers = two, .status = Status::not_found},
       "gone",
       "HTTP/1.1 404 Not Found\r\ncontent-length: 4\r\nx-empty: \r\nx-b: 2\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n",
       {.reason = "Fine"},
       "",
       "HTTP/1.1 200 Fine\r\ncontent-length: 0\r\n\r\n"},
      {"GET / HTTP/1.1\r\n\r\n",
       {.extra_headers = most, .keep_alive = false},
       "{}",
       "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 2\r\n" + most_lines + "\r\n{}"},
  };
  for (const Case& c : cases) {
    Pair pair;
    pair.peer.send(c.request);
    ASSERT_TRUE(pair.serve(c.body, c.options).ok()) << c.want;
    EXPECT_EQ(pair.peer.read().bytes, c.want);
  }
}

TEST(ConnectionTest, ARequestThatArrivesInSeveralReadsIsAnswered) {
  // The breaks fall inside the method, between CR and LF, inside a header value, inside the empty
  // line, in chunk data and in a chunk size. "186" and "A0" join to 0x186A0, which is 100000, the
  // number of z bytes that follow.
  const std::string pieces[] = {"PO",
                                "ST / HTTP/1.1\r",
                                "\nTransfer-Encoding: chun",
                                "ked\r\n\r",
                                "\n5\r\nhel",
                                "lo\r\n186",
                                "A0\r\n" + std::string(100000, 'z') + "\r\n0\r\n\r",
                                "\n"};
  Pair pair;
  std::atomic<bool> served = false;
  // The next piece is sent only once the server has emptied its socket; otherwise several pieces
  // could arrive in one read and the breaks would be lost. The served flag ends that wait if the
  // server returns with bytes still unread.
  std::thread peer([&] {
    for (const std::string& piece : pieces) {
      pair.peer.send(piece);
      while (!served && pair.server_end.readable(0ms)) std::this_thread::yield();
    }
  });
  EXPECT_TRUE(pair.serve("ok").ok());
  served = true;
  shutdown(pair.server_end.socket(), SHUT_RDWR);  // frees a peer that is still sending
  peer.join();
  EXPECT_EQ(pair.peer.read().bytes, "HTTP/1.1 200 OK\r\ncontent-length: 2\r\n\r\nok");
}

TEST(ConnectionTest, EachHeadThatCannotBeReceivedHasItsError) {
  // An end before any byte is an ordinary close, while an end after at least one byte is a
  // truncated request, even if those bytes are only empty lines. A head one byte larger than the
  // buffer is oversize, and so are 5000 bytes without a line end.
  const std::pair<std::string, Error> cases[] = {
      {"", Error::HttpConnectionClosing},
      {"G", Error::HttpRequestTruncated},
      {"GET / HTTP/1.1\r\nHost: a\r\n", Error::HttpRequestTruncated},
      {"\r\n\r\n", Error::HttpRequestTruncated},
      {paddedHead(kHeadBufferSize + 1), Error::HttpHeadersOversize},
      {std::string(5000, 'A'), Error::HttpHeadersOversize},
      {"GET /\r\n\r\n", Error::HttpHeadersInvalid},
  };
  for (const auto& [sent, error] : cases) {
    Pair pair;
    pair.peer.send(sent);
    // Without this end of input, an incomplete head would make receiveHead() wait for more bytes
    // until its limit.
    pair.peer.endSending();
    EXPECT_EQ(errorName(pair.connection.receiveHead().error()), errorName(error))
        << sent.substr(0, 80);
  }
  Pair closed;
  closed.server_end.close();
  EXPECT_EQ(closed.connection.receiveHead().error(), Error::HttpHeadersUnreadable);
}

// A peer that never pauses never makes the server wait, and is cut off all the same.
TEST(ConnectionTest, ALimitThatHasPassedHoldsEvenWithBytesAtHand) {
  Pair pair;
  pair.peer.send(testing::request("POST /", "Content-Length: 5000\r\n") + std::string(5000, 'x'));
  pair.connection = Connection(pair.server_end.socket(), pair.buffer, {.head = 0ms});
  EXPECT_EQ(pair.connection.receiveHead().error(), Error::ConnectionTimedOut);
  // The second connection reads the same request from the socket, so the first one must have timed
  // out without taking any of it. A body limit that has passed does not fail the exchange: the
  // answer is still sent, but with "connection: close".
  pair.connection = Connection(pair.server_end.socket(), pair.buffer, {.body = 0ms});
  ASSERT_TRUE(pair.serve("").ok());
  EXPECT_EQ(pair.peer.read().bytes,
            "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 0\r\n\r\n");
}

TEST(ConnectionTest, AGatheredWriteResumesAfterSignalsAndShortWrites) {
  // The empty handler is needed because SIGUSR1 would by default end the whole process.
  struct sigaction action {};
  action.sa_handler = [](int) {};  // no SA_RESTART: writev returns early
  ASSERT_EQ(sigaction(SIGUSR1, &action, nullptr), 0);
  std::string body(3 << 20, '\0');
  // The letters repeat every 23 bytes, which divides no power of two, so a write resumed at an
  // offset wrong by a block or page size changes the content.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);

  Pair pair;
  const int small = 4096;
  // A send buffer far smaller than the 3 MiB body keeps the writer blocked in the middle of its
  // writes, where the signals can reach it.
  setsockopt(pair.server_end.socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  pair.peer.send("GET / HTTP/1.1\r\n\r\n");
  std::string received;
  // The capture is evaluated in the thread that creates the reader, so writer is the test thread,
  // the one that runs serve(). That thread later joins the reader, so its handle stays valid for
  // the last signal.
  std::thread reader([&, writer = pthread_self()] {
    for (testing::Reply part; part.end == testing::Reply::End::open;) {
      part = pair.peer.read(1000);
      received += part.bytes;
      pthread_kill(writer, SIGUSR1);
    }
  });
  EXPECT_TRUE(pair.serve(body).ok());
  reader.join();
  // A plain truth check keeps a failure from printing two 3 MiB strings.
  EXPECT_TRUE(received == "HTTP/1.1 200 OK\r\ncontent-length: 3145728\r\n\r\n" + body);
}

TEST(ConnectionTest, TheShippedLimitsAreThoseInTheReadme) {
  std::ifstream file(KV_README);
  const std::string readme(std::istreambuf_iterator<char>(file), {});
  const Limits shipped;
  const std::pair<std::chrono::milliseconds, std::string> rows[] = {
      {shipped.head, "the whole request head"},
      {shipped.body_pause, "each pause in the body"},
      {shipped.body, "the whole body"},
      {shipped.linger, "the rest of a body after its answer"},
  };
  for (const auto& [limit, what] : rows) {
    // Dividing the limit by 1s gives a bare count of seconds, so 5000 ms would be looked up as "5
    // s". Changing a default means changing its readme row too.
    const std::string row = "| " + std::to_string(limit / 1s) + " s | " + what + " |";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace kv::http
