/*
 * Drives a listening server over loopback and compares the bytes a client receives, and the lines
 * logged, with fixed text. The fixture owns the server and the captured log; one turn of the
 * server's loop runs on a second thread while the test acts as the client. The future of a turn
 * blocks in its destructor until that thread ends, so a test has to give the server what it waits
 * for before the future goes out of scope. The log builds up during a test, so loops that compare
 * it case by case clear it first.
 */
#include "server.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "os/signals.h"
#include "support/child_process.h"
#include "support/http_fixture.h"
#include "support/loopback.h"
#include "support/stderr_capture.h"

namespace kv::server {
namespace {

using namespace std::chrono_literals;
using namespace kv::testing;
using Writes = std::vector<std::string>;

// Longer than a client's patience: a wait that should not happen fails the test.
constexpr auto kNever = 2 * Client::kPatience;
constexpr http::Limits kNoLimits{kNever, kNever, kNever, kNever};

const std::string kChunked = "Transfer-Encoding: chunked\r\n";
const std::string kClose = "Connection: close\r\n";

// The value is what the head claims and need not match what is sent: length(10) also stands before
// a body of five bytes.
std::string length(size_t bytes) { return "Content-Length: " + std::to_string(bytes) + "\r\n"; }

Result<Server> serverOn(std::string_view host, uint16_t port) {
  return Server::init(Allocator{}, ServerConfig{host, port, model::Model{}, 100, 30000, 1048576});
}

// F_GETFD fails for a number that is not open, so the set holds the open descriptors from 0 to
// 255. Sets taken before and after an action differ by what it left open; higher numbers go
// unseen.
std::set<int> openDescriptors() {
  std::set<int> open;
  for (int fd = 0; fd < 256; ++fd)
    if (fcntl(fd, F_GETFD) != -1) open.insert(fd);
  return open;
}

// Member order matters: the log capture exists before the server is created, and the port is read
// from a server that already listens. The destructor body releases the server while the members
// still live.
class ServerTest : public ::testing::Test {
 protected:
  // A write to a client that has gone raises SIGPIPE, whose default action would end the whole
  // test process, so the handler is installed before a turn can run.
  ServerTest() { os::installBrokenPipeHandler(); }
  ~ServerTest() override { server_.deinit(); }

  // One turn of the loop on a thread; the future is ready when the server is free.
  std::future<void> serveOne(const http::Limits& limits = kNoLimits) {
    // The limits are copied because the reference may name a temporary that is gone before the
    // thread reads it. The fixture itself is not copied, so the turn has to end before the fixture
    // does.
    return std::async(std::launch::async, [this, limits] { server_.serveOne(limits); });
  }

  // What comes back to a client that sends this and then stays connected. The
  // server must be free for the next client all the same.
  Reply answerTo(std::string_view sent, bool end_sending = false) {
    // Declared before the client, so on the way out the client is destroyed first and the blocking
    // destructor of the future runs last.
    const std::future<void> turn = serveOne();
    const Client client = Client::connect(port_);
    client.send(sent);
    if (end_sending) client.endSending();
    const Reply reply = client.read();
    // Checked while the client is still connected, so a server that is freed only by the client's
    // departure fails here.
    EXPECT_EQ(turn.wait_for(5s), std::future_status::ready) << "the server still waits";
    return reply;
  }

  void expectAnswer(std::string_view sent, const std::string& want) {
    SCOPED_TRACE(std::string(sent.substr(0, 200)));
    const Reply reply = answerTo(sent);
    EXPECT_EQ(reply.bytes, want);
    EXPECT_EQ(reply.end, Reply::End::closed);
  }

  StderrCapture capture_;
  Server server_ = serverOn("127.0.0.1", 0).value();
  const uint16_t port_ = server_.listener.port;
};

// A target is matched by its leading bytes, without decoding or folding of case: /healthz and
// /health?x=1 reach kHealth, while /%68ealth and /V1/models get 404. So does /v1/chat, which is
// shorter than the route it resembles.
TEST_F(ServerTest, RoutesByRawBytePrefixWhateverTheMethodAndAnswersTheExactBytes) {
  const std::pair<std::string, const Answer&> cases[] = {
      {"GET /v1/chat/completions", kChat},
      {"GET /v1/completions", kCompletions},
      {"GET /v1/models", kModels},
      {"GET /health", kHealth},
      {"GET /ws", kWebSocket},
      {"GET /nowhere", kNotFound},
      {"GET /v1/chat/completionsX", kChat},
      {"POST /v1/chat/completions", kChat},
      {"DELETE /v1/chat/completions", kChat},
      {"BREW /v1/chat/completions", kChat},
      {"GET /v1/completions/abc", kCompletions},
      {"GET /healthz", kHealth},
      {"GET /health?x=1", kHealth},
      {"GET /wsx", kWebSocket},
      {"GET /v1/chat", kNotFound},
      {"GET /", kNotFound},
      {"GET ", kNotFound},  // an empty target
      {"GET /v1", kNotFound},
      {"OPTIONS *", kNotFound},
      {"GET /V1/models", kNotFound},
      {"GET /%68ealth", kNotFound},
      {"GET http://127.0.0.1/health", kNotFound},
  };
  Writes lines;
  for (const auto& [method_and_target, answer] : cases) {
    expectAnswer(request(method_and_target), answer.whole());
    lines.push_back("debug: Request: " + method_and_target + "\n");
  }
  // One entry per request, in order: an extra line, or a line split over two writes, fails.
  EXPECT_EQ(capture_.writes(), lines);
}

// HTTP/1.0 closes by default and the answer says so, unless the client asks for keep-alive;
// HTTP/1.1 says so when asked to close. Method names are case-sensitive, so `head` is not HEAD and
// gets the body too.
TEST_F(ServerTest, ConnectionHeadersVersionsAndHead) {
  expectAnswer("HEAD /health HTTP/1.1\r\n\r\n", kHealth.head());
  expectAnswer("head /health HTTP/1.1\r\n\r\n", kHealth.whole());
  expectAnswer("GET /health HTTP/1.0\r\n\r\n", kHealth.closing().whole());
  expectAnswer(request("GET /health", kClose), kHealth.closing().whole());
  expectAnswer("GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", kHealth.whole());
  expectAnswer("HEAD /health HTTP/1.0\r\n\r\n", kHealth.closing().head());
}

TEST_F(ServerTest, TheInterimAnswerComesBeforeTheBodyAndTheAnswerAfterAllOfIt) {
  const std::future<void> turn = serveOne();
  const Client client = Client::connect(port_);
  client.send(request("POST /v1/chat/completions", "Expect: 100-continue\r\n" + length(10)));
  EXPECT_EQ(client.read(kInterim.size()).bytes, kInterim);
  // Nine of the ten announced bytes. The answer has to hold back until the last one, and 100 ms of
  // silence shows that it does.
  client.send("012345678");
  EXPECT_FALSE(client.readable(100ms));
  client.send("9");
  EXPECT_EQ(client.read().bytes, kChat.whole());
}

// The heads differ from an accepted one by the word, by a capital letter or by the version, and
// each draws 417. No body follows them, so a server that waits for one leaves the client without
// an answer.
TEST_F(ServerTest, ARefusedExpectationIsAnsweredWithoutWaitingForTheBody) {
  const std::string heads[] = {
      request("GET /health", "Expect: something\r\n"),
      request("POST /health", "Expect: 100-Continue\r\n" + length(2)),
      request("POST /health", "Expect: 100-Continue\r\n" + kChunked),
      "POST /health HTTP/1.0\r\nExpect: 100-continue\r\n" + length(2) + "\r\n",
  };
  for (const std::string& head : heads) {
    const std::future<void> turn = serveOne();
    EXPECT_EQ(roundTrip(port_, head).bytes, kRefusal) << head;
  }
}

TEST_F(ServerTest, ABodyThatIsCutShortOrMalformedMakesTheAnswerAnnounceTheClose) {
  // Five bytes of ten, and two of a five-byte chunk. Ending the sending side turns the missing
  // rest into an end of stream.
  const std::string cut_short[] = {request("POST /health", length(10)) + "01234",
                                   request("POST /health", kChunked) + "5\r\nab"};
  for (const std::string& sent : cut_short)
    EXPECT_EQ(answerTo(sent, /*end_sending=*/true).bytes, kHealth.closing().whole()) << sent;
  // The chunk claims two bytes, so A and CR are taken as data, and the LF and 0 that follow stand
  // where CRLF is due. The end of the body can no longer be found, so the answer announces the
  // close, though its status stays 200.
  const std::future<void> turn = serveOne();
  EXPECT_EQ(roundTrip(port_, request("POST /health", kChunked) + "2\r\nA\r\n0\r\n\r\n").bytes,
            kHealth.closing().whole());
}

TEST_F(ServerTest, HeadFailuresAreLoggedAnsweredWithNothingAndLeaveNothingOpen) {
  const std::set<int> open_before = openDescriptors();
  EXPECT_EQ(answerTo("", /*end_sending=*/true).bytes, "");
  EXPECT_EQ(answerTo("GET /health HTTP/1.1\r\nHost:", /*end_sending=*/true).bytes, "");
  EXPECT_EQ(answerTo(request("GET /health", "Host : x\r\n")).bytes, "");
  // A head of 4096 bytes is the largest accepted: one byte more gets no answer, and the next check
  // passes exactly at the limit.
  EXPECT_EQ(answerTo(paddedHead(4097)).bytes, "");
  expectAnswer(paddedHead(4096), kHealth.whole());
  EXPECT_EQ(capture_.writes(),
            (Writes{"error: Failed to receive HTTP head: error.HttpConnectionClosing\n",
                    "error: Failed to receive HTTP head: error.HttpRequestTruncated\n",
                    "error: Failed to receive HTTP head: error.HttpHeadersInvalid\n",
                    "error: Failed to receive HTTP head: error.HttpHeadersOversize\n",
                    "debug: Request: GET /health\n"}));
  EXPECT_EQ(openDescriptors(), open_before);
}

TEST_F(ServerTest, AClientThatVanishesBeforeTheAnswerIsLoggedAndTheLoopGoesOn) {
  const std::set<int> open_before = openDescriptors();
  Client client = Client::connect(port_);
  client.send(request("GET /health"));
  client.closeWithReset();
  // The request and the reset were sent before the server accepts, so the turn can run on this
  // thread without waiting for anything from the test.
  server_.serveOne(kNoLimits);
  const std::string lines =
      "debug: Request: GET /health\nerror: Failed to handle connection: error.";
  // Which error reports the lost peer depends on the call that meets it first, so both are
  // accepted.
  EXPECT_TRUE(capture_.text() == lines + "ConnectionResetByPeer\n" ||
              capture_.text() == lines + "BrokenPipe\n")
      << capture_.text();
  EXPECT_EQ(openDescriptors(), open_before);
  expectAnswer(request("GET /health"), kHealth.whole());
}

// --- the close and the time limits ------------------------------------------

TEST_F(ServerTest, WithNothingMoreDueTheServerClosesAtOnceAndWithoutAReset) {
  const std::string closing = kHealth.closing().whole();
  // Closing a socket with unread input makes TCP send a reset, which can destroy an answer that
  // the client has not read yet. Several cases therefore leave something behind the request: a
  // body behind a refusal, a stray CRLF, a second request that gets no answer, or 30,000 bytes,
  // far beyond the limit for a head.
  const std::pair<std::string, std::string> cases[] = {
      {"POST /health HTTP/1.0\r\n" + length(2) + "\r\n{}", closing},
      {request("POST /health", kClose + length(2)) + "{}", closing},
      {request("POST /health", kClose + kChunked) + "2\r\n{}\r\n0\r\n\r\n", closing},
      {request("POST /health", "Expect: x\r\n" + length(2)) + "{}", kRefusal},
      {request("POST /health", length(2)) + "{}\r\n", kHealth.whole()},
      {request("GET /health") + request("GET /v1/models"), kHealth.whole()},
      // Input that is still in the socket when the answer goes out.
      {request("GET /health") + paddedHead(30'000), kHealth.whole()},
      {paddedHead(4096) + request("GET /v1/models"), kHealth.whole()},
  };
  for (const auto& [sent, answer] : cases) {
    SCOPED_TRACE(sent.substr(0, 200));
    capture_.clear();
    const Client client = Client::connect(port_);
    client.send(sent);
    const std::future<void> turn = serveOne();
    EXPECT_EQ(turn.wait_for(5s), std::future_status::ready) << "the server still waits";
    int pending_error = -1;  // a reset shows here even behind an end of stream
    socklen_t size = sizeof pending_error;
    // Asked before the read, because a read that reports the pending error also clears it.
    // Starting from -1 makes a failed getsockopt fail the check as well.
    getsockopt(client.socket(), SOL_SOCKET, SO_ERROR, &pending_error, &size);
    EXPECT_EQ(pending_error, 0);
    EXPECT_EQ(client.read().bytes, answer);
    // EXPECT does not leave the test, so a turn that failed the wait above may still be running.
    // It gets its end of stream here, and the log is counted once it is done.
    client.endSending();
    turn.wait();
    EXPECT_EQ(capture_.writes().size(), 1u) << "one request per connection";
  }
}

TEST_F(ServerTest, ALargeBodyThatIsAnsweredEarlyIsTakenToItsEndEveryTime) {
  const std::string data(20'000'000, 'x');
  // 1312D00 is 20,000,000 in hexadecimal, so the single chunk carries the same body as the
  // Content-Length case.
  const std::pair<std::string, std::string> cases[] = {
      {request("POST /health", kClose + length(data.size())) + data, kHealth.closing().whole()},
      {request("POST /health", kClose + kChunked) + "1312D00\r\n" + data + "\r\n0\r\n\r\n",
       kHealth.closing().whole()},
      {request("POST /health", "Expect: x\r\n" + length(data.size())) + data, kRefusal},
  };
  // Whether leftover input turns into a reset depends on timing, so one pass would prove little.
  for (int round = 0; round < 5; ++round) {
    for (const auto& [sent, answer] : cases) {
      const std::future<void> turn = serveOne();
      const Client client = Client::connect(port_);
      EXPECT_TRUE(client.send(sent)) << "most clients give up here without reading";
      EXPECT_EQ(client.read().bytes, answer);
      EXPECT_EQ(turn.wait_for(5s), std::future_status::ready) << "the server still waits";
    }
  }
}

TEST_F(ServerTest, EachLimitEndsItsWaitAndNotBeforeItsTime) {
  struct Case {
    std::chrono::milliseconds http::Limits::*limit;
    std::string start;
    std::string repeated;  // sent again and again, `pause` apart
    std::chrono::milliseconds pause;
    std::string answer;
  };
  // Tiny chunks are slower to read than to send, so the server never has to wait.
  std::string flood;
  // Six bytes on the wire for one byte of body: a flood is 300,000 bytes with 50,000 chunks. It
  // has no zero chunk, so the body stays unfinished however often it is sent.
  for (int i = 0; i < 50'000; ++i) flood += "1\r\nx\r\n";
  const std::string closing = kHealth.closing().whole();
  // Silence and a steady trickle are both tried, because a limit on each single read would start
  // anew with every byte. At one byte per 20 ms the 9999 bytes would take about 200 s; a body
  // limit of 200 ms ends that after roughly ten.
  const Case cases[] = {
      {&http::Limits::head, "", "", 20ms, ""},
      {&http::Limits::head, "GET /health HTTP/1.1\r\nX-Slow: ", "s", 20ms, ""},
      {&http::Limits::body_pause, request("POST /health", length(9999)) + "01234", "", 20ms,
       closing},
      {&http::Limits::body, request("POST /health", length(9999)), "b", 20ms, closing},
      {&http::Limits::body, request("POST /health", kChunked), flood, 0ms, closing},
      {&http::Limits::linger, request("POST /health", kClose + length(9999)), "", 20ms, closing},
      {&http::Limits::linger, request("POST /health", kClose + kChunked), flood, 0ms, closing},
      {&http::Limits::linger, request("POST /health", kChunked) + "malformed", "", 20ms, closing},
  };
  constexpr auto kShort = 200ms;
  for (const Case& c : cases) {
    SCOPED_TRACE("case " + std::to_string(&c - cases));
    capture_.clear();
    http::Limits limits = kNoLimits;
    // The client stays connected, so a long linger would hold the turn after the limit under test
    // has done its work. The order matters: in the linger cases the next line replaces this zero
    // with 200 ms.
    limits.linger = 0ms;
    limits.*c.limit = kShort;
    const auto start = os::Clock::now();
    const std::future<void> turn = serveOne(limits);
    const Client client = Client::connect(port_);
    client.send(c.start);
    // The wait doubles as the pause between sends; at 0 ms it merely polls, and the floods go out
    // back to back.
    while (turn.wait_for(c.pause) != std::future_status::ready) {
      ASSERT_LT(os::Clock::now() - start, 5s) << "the server still waits";
      client.send(c.repeated);
    }
    EXPECT_GE(os::Clock::now() - start, kShort);
    EXPECT_EQ(client.read().bytes, c.answer);
    // An empty answer marks the cases that time out within the head, before there is a request to
    // log.
    EXPECT_EQ(capture_.text(),
              c.answer.empty() ? "error: Failed to receive HTTP head: error.ConnectionTimedOut\n"
                               : "debug: Request: POST /health\n");
  }
}

// --- the sockets, set-up and the loop ---------------------------------------

TEST_F(ServerTest, TheListenerQueues128AndReusesNoAddress) {
  for (const int option : {SO_REUSEADDR, SO_REUSEPORT}) {
    int value = -1;
    socklen_t size = sizeof value;
    getsockopt(server_.listener.fd, SOL_SOCKET, option, &value, &size);
    EXPECT_EQ(value, 0) << option;
  }
  // No turn runs here, so nothing leaves the queue. 140 attempts go past 129, so the count shows
  // the size of the queue and not the number of tries.
  const size_t queued = connectionsQueued(port_, 140);
  EXPECT_TRUE(queued == 128 || queued == 129) << queued;  // Linux takes one more than asked
}

TEST_F(ServerTest, BothKindsOfSocketCloseOnExec) {
  EXPECT_EQ(fcntl(server_.listener.fd, F_GETFD), FD_CLOEXEC);
  const Client client = Client::connect(port_);
  // Taken after the client connects, so the one new descriptor found below is the server's end.
  const std::set<int> open_before = openDescriptors();
  const std::future<void> turn = serveOne();
  client.send(request("POST /health", "Expect: 100-continue\r\n" + length(1)));
  client.read(kInterim.size());  // the server now holds the connection
  std::vector<int> flags_of_new;
  for (const int fd : openDescriptors())
    if (!open_before.contains(fd)) flags_of_new.push_back(fcntl(fd, F_GETFD));
  EXPECT_EQ(flags_of_new, std::vector<int>{FD_CLOEXEC});
  // The turn is declared after the client and is destroyed first, with the connection still open.
  // This byte completes the body; without it the destructor would block until a limit ran out.
  client.send("x");
}

TEST_F(ServerTest, CurlReadsTheAnswers) {
  const std::pair<std::string, std::string> cases[] = {
      {"-i $url/health", kHealth.whole()},
      {"-I $url/health", kHealth.head()},
      {"-i --http1.0 $url/health", kHealth.closing().whole()},
      {"-i -H 'Expect: 100-continue' --data 0123456789 $url/health", kInterim + kHealth.whole()},
      {"$url/v1/chat/completions", kChat.body},
      {"-w ' %{http_code}' $url/x", kNotFound.body + " 404"},
  };
  for (const auto& [args, want] : cases) {
    // The shell variable lets each case write $url. -q skips the user's curl settings and
    // --noproxy keeps the request off a proxy, either of which could change the bytes.
    const std::string command = "url=http://127.0.0.1:" + std::to_string(port_) +
                                "; curl -q -sS --noproxy '*' --max-time 10 " + args;
    ChildProcess curl([&] { return execlp("sh", "sh", "-c", command.c_str(), nullptr); });
    const std::future<void> turn = serveOne();
    const bool succeeded = curl.wait() == exitedWith(0);
    // Has to come before the assertion, which leaves the test: the future's destructor would then
    // block on a server still waiting for a connection.
    if (!succeeded) Client::connect(port_);  // ends a turn that curl never began
    ASSERT_TRUE(succeeded) << command << ": " << curl.err();
    EXPECT_EQ(curl.out(), want) << command;
  }
}

TEST_F(ServerTest, InitFailuresAreLoggedWithHostAndPortAndLeaveNothingOpen) {
  struct Case {
    std::string host;
    uint16_t port;
    std::string what;
    Error error;
  };
  const Case cases[] = {
      {"localhost", 8080, "parse IP address", Error::InvalidCharacter},
      {"127.0.0.01", 8080, "parse IP address", Error::NonCanonical},
      {"::1", 8080, "parse IP address", Error::InvalidCharacter},
      {"", 8080, "parse IP address", Error::Incomplete},
      {"127.0.0.1", port_, "listen on", Error::AddressInUse},
      {"192.0.2.1", 0, "listen on", Error::AddressNotAvailable},
  };
  const std::set<int> open_before = openDescriptors();
  for (const Case& c : cases) {
    capture_.clear();
    EXPECT_EQ(serverOn(c.host, c.port).error(), c.error) << c.host;
    EXPECT_EQ(capture_.writes(),
              Writes{"error: Failed to " + c.what + " " + c.host + ":" + std::to_string(c.port) +
                     ": error." + std::string(errorName(c.error)) + "\n"});
    // Compared inside the loop, so a leak is tied to the case that caused it.
    EXPECT_EQ(openDescriptors(), open_before);
  }
}

TEST_F(ServerTest, AnyAddressIsAcceptedAndThePortMayBeChosenBySystem) {
  Server server = serverOn("0.0.0.0", 0).value();
  EXPECT_EQ(server.listener.address.parts, (std::array<uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_NE(server.listener.port, 0);
  EXPECT_EQ(server.config.setting_c, 1048576u);
  server.deinit();
  EXPECT_EQ(capture_.text(), "");
}

TEST(ServerListenTest, LogsTheConfiguredAddressAndGoesOnAfterAFailedAccept) {
  Server server = serverOn("127.0.0.1", 0).value();
  // The child shares this flag, and its accepts fail for as long as it is set.
  fcntl(server.listener.fd, F_SETFL, O_NONBLOCK);
  ChildProcess child([&]() -> int { server.listen(); });
  const std::string failed = "error: Failed to accept connection: error.WouldBlock\n";
  ASSERT_TRUE(child.waitFor(failed, 2));
  // Status flags belong to the open file description, which parent and child share after the fork,
  // so clearing them here makes the child's later accepts block until a client comes.
  fcntl(server.listener.fd, F_SETFL, 0);
  EXPECT_EQ(roundTrip(server.listener.port, request("GET /health")).bytes, kHealth.whole());
  // The log shows port 0 as configured, while the round trip uses the port that the system chose.
  EXPECT_TRUE(child.err().starts_with("info: Server listening on 127.0.0.1:0\n" + failed));
  EXPECT_TRUE(child.err().ends_with(failed + "debug: Request: GET /health\n"));
  server.deinit();
}

TEST(ServerListenTest, NoLogLineReachesAClientWhicheverStandardDescriptorsAreClosed) {
  // The system hands out the lowest free descriptor. With {2} closed the listener could become
  // descriptor 2, and with {0, 2} the accepted connection could; a log line would then go into a
  // socket.
  const std::vector<int> cases[] = {{2}, {0, 2}, {1, 2}, {0, 1, 2}};
  for (const std::vector<int>& closed : cases) {
    const uint16_t port = freeLoopbackPort();
    ChildProcess child([&]() -> int {
      // Keeps the parent's file reachable on a number from 10 up once descriptor 2 is closed. The
      // word "ready" goes through it after the listener is open.
      const int report = fcntl(STDERR_FILENO, F_DUPFD, 10);
      for (const int fd : closed) close(fd);
      Server server = serverOn("127.0.0.1", port).value();
      if (server.listener.fd <= STDERR_FILENO || write(report, "ready", 5) != 5) return 1;
      server.listen();
    });
    ASSERT_TRUE(child.waitFor("ready")) << closed.size();
    EXPECT_EQ(roundTrip(port, request("GET /health")).bytes, kHealth.whole()) << closed.size();
    EXPECT_EQ(child.out(), "");
  }
}

}  // namespace
}  // namespace kv::server
