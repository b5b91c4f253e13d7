#include "server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/loopback.h"
#include "support/stderr_capture.h"
#include "support/test_allocator.h"

namespace kv::server {
namespace {

using kv::testing::connectLoopback;
using kv::testing::sendAll;
using kv::testing::StderrCapture;
using Writes = std::vector<std::string>;

// Writes to a client that has gone must fail, not end the test program.
const bool kIgnoreBrokenPipe = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();

ServerConfig configFor(std::string_view host, uint16_t port) {
  return ServerConfig{host, port, model::Model{}, 100, 30000, 1048576};
}

// --- a loopback client ------------------------------------------------------

struct Reply {
  std::string bytes;
  bool reset = false;  // the stream ended in a reset rather than an orderly close
};

// Reads up to `limit` bytes, or to the end of the stream; waits at most 10 s
// for any one read, so a fault shows as a failed check instead of a hang.
Reply readFrom(int fd, size_t limit = SIZE_MAX) {
  Reply reply;
  while (reply.bytes.size() < limit) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;
    char chunk[8192];
    const size_t want = std::min(sizeof chunk, limit - reply.bytes.size());
    const ssize_t n = recv(fd, chunk, want, 0);
    if (n < 0) {
      reply.reset = errno == ECONNRESET;
      break;
    }
    if (n == 0) break;
    reply.bytes.append(chunk, static_cast<size_t>(n));
  }
  return reply;
}

// One request, the whole answer, then the client closes.
Reply roundTrip(uint16_t port, std::string_view request, bool end_sending = false) {
  const int fd = connectLoopback(port);
  if (fd < 0) return {};
  sendAll(fd, request);
  if (end_sending) shutdown(fd, SHUT_WR);
  Reply reply = readFrom(fd);
  close(fd);
  return reply;
}

// --- a server on a thread ---------------------------------------------------

struct ShortLimits {
  http::Limits limits;
  explicit ShortLimits(http::Limits l) : limits(l) { http::setLimitsForTesting(&limits); }
  ~ShortLimits() { http::setLimitsForTesting(nullptr); }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<Server> made = Server::init(allocator_.allocator(), configFor("127.0.0.1", 0));
    ASSERT_TRUE(made.ok());
    server_ = made.value();
    port_ = ntohs(server_.listener.address.sin_port);
  }

  void TearDown() override {
    // A test that stopped early leaves turns unserved: fill them with clients
    // that close at once, so the thread always ends.
    while (remaining_.load() > 0) close(connectLoopback(port_));
    if (serving_.joinable()) serving_.join();
    server_.deinit();
  }

  // Serves `connections` turns of the loop on a thread. The server thread is
  // the only writer of standard error until join().
  void serve(size_t connections) {
    remaining_ = connections;
    serving_ = std::thread([this] {
      while (remaining_.load() > 0) {
        server_.serveOne();
        --remaining_;
      }
    });
  }
  void join() { serving_.join(); }

  StderrCapture capture_;
  kv::testing::TestAllocator allocator_;
  Server server_{};
  uint16_t port_ = 0;
  std::atomic<size_t> remaining_{0};
  std::thread serving_;
};

const std::string kChatHead =
    "HTTP/1.1 200 OK\r\ncontent-length: 394\r\ncontent-type: application/json\r\n\r\n";
const std::string kCompletionsHead = "HTTP/1.1 501 Not Implemented\r\ncontent-length: 36\r\n\r\n";
const std::string kModelsHead =
    "HTTP/1.1 200 OK\r\ncontent-length: 141\r\ncontent-type: application/json\r\n\r\n";
const std::string kHealthHead =
    "HTTP/1.1 200 OK\r\ncontent-length: 74\r\ncontent-type: application/json\r\n\r\n";
const std::string kWebSocketHead = "HTTP/1.1 501 Not Implemented\r\ncontent-length: 29\r\n\r\n";
const std::string kNotFoundHead =
    "HTTP/1.1 404 Not Found\r\ncontent-length: 21\r\ncontent-type: application/json\r\n\r\n";
const std::string kHealthBody =
    "{\n  \"status\": \"healthy\",\n  \"timestamp\": 1677652288,\n  \"version\": \"0.1.0\"\n}";
const std::string kHealth = kHealthHead + kHealthBody;
const std::string kHealthClosing =
    "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 74\r\ncontent-type: "
    "application/json\r\n\r\n" +
    kHealthBody;
const std::string kChatClosingHead =
    "HTTP/1.1 200 OK\r\nconnection: close\r\ncontent-length: 394\r\ncontent-type: "
    "application/json\r\n\r\n";
const std::string kRefusal =
    "HTTP/1.1 417 Expectation Failed\r\nconnection: close\r\ncontent-length: 0\r\n\r\n";
const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::string get(std::string_view target, std::string_view method = "GET") {
  return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: test\r\n\r\n";
}

TEST_F(ServerTest, EachRouteAnswersItsExactBytes) {
  struct Case {
    std::string_view target;
    const std::string& head;
    size_t total;
  };
  const Case cases[] = {
      {"/v1/chat/completions", kChatHead, 466},
      {"/v1/completions", kCompletionsHead, 88},
      {"/v1/models", kModelsHead, 213},
      {"/health", kHealthHead, 145},
      {"/ws", kWebSocketHead, 81},
      {"/nowhere", kNotFoundHead, 99},
  };
  serve(std::size(cases));
  std::vector<std::string> bodies;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    const Reply reply = roundTrip(port_, get(c.target));
    EXPECT_FALSE(reply.reset);
    ASSERT_EQ(reply.bytes.size(), c.total);
    EXPECT_EQ(reply.bytes.substr(0, c.head.size()), c.head);
    bodies.push_back(reply.bytes.substr(c.head.size()));
  }
  join();
  EXPECT_EQ(bodies[1], "Text completions not yet implemented");
  EXPECT_EQ(bodies[3], kHealthBody);
  EXPECT_EQ(bodies[4], "WebSocket not yet implemented");
  EXPECT_EQ(bodies[5], "{\"error\":\"Not Found\"}");
  // The JSON bodies are joined by bare line feeds, with no final one, and the
  // chat answer's third line keeps its trailing blank.
  for (const std::string& body : bodies) {
    EXPECT_EQ(body.find('\r'), std::string::npos);
    EXPECT_NE(body.back(), '\n');
  }
  EXPECT_EQ(std::count(bodies[0].begin(), bodies[0].end(), '\n'), 18);
  EXPECT_NE(bodies[0].find("\n  \"object\": \"chat.completion\", \n"), std::string::npos);
  EXPECT_EQ(std::count(bodies[2].begin(), bodies[2].end(), '\n'), 8);
  EXPECT_EQ(
      capture_.writes(),
      (Writes{"debug: Request: GET /v1/chat/completions\n", "debug: Request: GET /v1/completions\n",
              "debug: Request: GET /v1/models\n", "debug: Request: GET /health\n",
              "debug: Request: GET /ws\n", "debug: Request: GET /nowhere\n"}));
}

TEST_F(ServerTest, RoutesByRawBytePrefixWhateverTheMethod) {
  struct Case {
    std::string_view method;
    std::string_view target;
    const std::string& head;
  };
  const Case cases[] = {
      {"GET", "/v1/chat/completionsX", kChatHead},
      {"POST", "/v1/chat/completions", kChatHead},
      {"DELETE", "/v1/chat/completions", kChatHead},
      {"BREW", "/v1/chat/completions", kChatHead},
      {"GET", "/v1/completions/abc", kCompletionsHead},
      {"GET", "/healthz", kHealthHead},
      {"GET", "/health?x=1", kHealthHead},
      {"GET", "/wsx", kWebSocketHead},
      {"GET", "/v1/chat", kNotFoundHead},
      {"GET", "/", kNotFoundHead},
      {"GET", "/v1", kNotFoundHead},
      {"OPTIONS", "*", kNotFoundHead},
      {"GET", "/V1/models", kNotFoundHead},
      {"GET", "/%68ealth", kNotFoundHead},
      {"GET", "http://127.0.0.1/health", kNotFoundHead},
  };
  serve(std::size(cases));
  Writes want_lines;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target));
    const Reply reply = roundTrip(port_, get(c.target, c.method));
    EXPECT_EQ(reply.bytes.substr(0, c.head.size()), c.head);
    want_lines.push_back("debug: Request: " + std::string(c.method) + " " + std::string(c.target) +
                         "\n");
  }
  join();
  EXPECT_EQ(capture_.writes(), want_lines);
}

TEST_F(ServerTest, ConnectionHeadersVersionsAndHead) {
  struct Case {
    std::string request;
    std::string want;
  };
  const Case cases[] = {
      {"HEAD /health HTTP/1.1\r\n\r\n", kHealthHead},
      {"head /health HTTP/1.1\r\n\r\n", kHealth},
      {"GET /health HTTP/1.0\r\n\r\n", kHealthClosing},
      {"GET /health HTTP/1.1\r\nConnection: close\r\n\r\n", kHealthClosing},
      {"GET /health HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", kHealth},
      {"HEAD /health HTTP/1.0\r\n\r\n", kHealthClosing.substr(0, 90)},
  };
  serve(std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    const Reply reply = roundTrip(port_, c.request);
    EXPECT_EQ(reply.bytes, c.want);
    EXPECT_FALSE(reply.reset);
  }
  join();
}

TEST_F(ServerTest, ExpectationsGetTheInterimAnswerOrTheRefusal) {
  serve(3);
  {
    // The interim answer comes before the body is sent, and the answer after it.
    const int fd = connectLoopback(port_);
    sendAll(
        fd,
        "POST /v1/chat/completions HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(readFrom(fd, kContinue.size()).bytes, kContinue);
    sendAll(fd, "0123456789");
    const Reply reply = readFrom(fd);
    close(fd);
    EXPECT_EQ(reply.bytes.size(), 466u);
    EXPECT_EQ(reply.bytes.substr(0, kChatHead.size()), kChatHead);
  }
  EXPECT_EQ(roundTrip(port_, "GET /health HTTP/1.1\r\nExpect: something\r\n\r\n").bytes, kRefusal);
  EXPECT_EQ(
      roundTrip(port_,
                "POST /health HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nab")
          .bytes,
      kRefusal);
  join();
}

TEST_F(ServerTest, BodiesAreDroppedOrCutShort) {
  serve(3);
  {
    // A 10-byte body in two sends: all of it is read before the answer.
    const int fd = connectLoopback(port_);
    sendAll(fd, "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
    sendAll(fd, "56789");
    const Reply reply = readFrom(fd);
    close(fd);
    EXPECT_EQ(reply.bytes.size(), 466u);
    EXPECT_EQ(reply.bytes.substr(0, kChatHead.size()), kChatHead);
    EXPECT_FALSE(reply.reset);
  }
  {
    // The stream ends halfway through the body: the answer closes the connection.
    const Reply reply = roundTrip(
        port_, "POST /v1/chat/completions HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234", true);
    EXPECT_EQ(reply.bytes.size(), 485u);
    EXPECT_EQ(reply.bytes.substr(0, kChatClosingHead.size()), kChatClosingHead);
  }
  {
    const Reply reply = roundTrip(
        port_, "POST /health HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_EQ(reply.bytes, kHealth);
  }
  join();
}

TEST_F(ServerTest, TwoRequestsAtOnceGetOneAnswer) {
  serve(1);
  const Reply reply = roundTrip(port_, get("/health") + get("/v1/models"));
  join();
  EXPECT_EQ(reply.bytes, kHealth);
  EXPECT_FALSE(reply.reset);
  EXPECT_EQ(capture_.writes(), (Writes{"debug: Request: GET /health\n"}));
}

TEST_F(ServerTest, HeadFailuresAreLoggedAnsweredWithNothingAndTheLoopGoesOn) {
  const std::string exact_head = [] {
    std::string head = "GET /health HTTP/1.1\r\nX-Pad: ";
    head += std::string(4096 - head.size() - 4, 'p');
    return head + "\r\n\r\n";
  }();
  ASSERT_EQ(exact_head.size(), 4096u);
  struct Case {
    std::string sent;
    bool end_sending;
    std::string want;
  };
  const Case cases[] = {
      {"", true, ""},
      {"GET /health HTTP/1.1\r\nHost:", true, ""},
      {"GET /health HTTP/1.1\r\nHost : x\r\n\r\n", false, ""},
      {std::string(4097, 'a'), false, ""},
      {exact_head, false, kHealth},
      {"GET /health HTTP/1.1\r\n\r\n", false, kHealth},
  };
  serve(std::size(cases));
  for (const Case& c : cases) {
    const Reply reply = roundTrip(port_, c.sent, c.end_sending);
    EXPECT_EQ(reply.bytes, c.want);
  }
  join();
  EXPECT_EQ(capture_.writes(),
            (Writes{"error: Failed to receive HTTP head: error.HttpConnectionClosing\n",
                    "error: Failed to receive HTTP head: error.HttpRequestTruncated\n",
                    "error: Failed to receive HTTP head: error.HttpHeadersInvalid\n",
                    "error: Failed to receive HTTP head: error.HttpHeadersOversize\n",
                    "debug: Request: GET /health\n", "debug: Request: GET /health\n"}));
}

TEST_F(ServerTest, AClientThatVanishesBeforeTheAnswerIsLoggedAndTheLoopGoesOn) {
  // The client sends a whole request and resets the connection before the
  // server reads it; the answer's write then fails.
  const int fd = connectLoopback(port_);
  sendAll(fd, get("/health"));
  const linger abortive{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  close(fd);
  server_.serveOne();
  ASSERT_EQ(capture_.writes().size(), 2u);
  EXPECT_EQ(capture_.writes()[0], "debug: Request: GET /health\n");
  const std::string& failed = capture_.writes()[1];
  EXPECT_TRUE(failed == "error: Failed to handle connection: error.ConnectionResetByPeer\n" ||
              failed == "error: Failed to handle connection: error.BrokenPipe\n")
      << failed;
  serve(1);
  EXPECT_EQ(roundTrip(port_, get("/health")).bytes, kHealth);
  join();
}

TEST_F(ServerTest, ServingAllocatesNothing) {
  serve(3);
  roundTrip(port_, get("/v1/chat/completions"));
  roundTrip(port_, "POST /health HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  roundTrip(port_, "garbage\r\n\r\n");
  join();
  EXPECT_EQ(allocator_.allocations(), 0u);
}

// --- time limits and the orderly close ----------------------------------------

TEST_F(ServerTest, ASilentClientIsCutOffAndTheNextIsServed) {
  ShortLimits limits({300, 300, 1000, 300});
  serve(2);
  const int silent = connectLoopback(port_);
  const Reply nothing = readFrom(silent);
  EXPECT_EQ(nothing.bytes, "");
  EXPECT_EQ(roundTrip(port_, get("/health")).bytes, kHealth);
  close(silent);
  join();
  EXPECT_EQ(capture_.writes(),
            (Writes{"error: Failed to receive HTTP head: error.ConnectionTimedOut\n",
                    "debug: Request: GET /health\n"}));
}

TEST_F(ServerTest, ATricklingClientIsCutOffByTheSameDeadline) {
  ShortLimits limits({300, 300, 1000, 300});
  serve(2);
  const int fd = connectLoopback(port_);
  // One byte every 20 ms would take 2 s for this head; each byte comes well
  // inside any per-read limit, so only a whole-head deadline stops it.
  const std::string head = "GET /health HTTP/1.1\r\nX-Slow: " + std::string(60, 's') + "\r\n\r\n";
  bool cut_off = false;
  for (const char c : head) {
    if (send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
      cut_off = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      cut_off = true;
      break;
    }
  }
  EXPECT_TRUE(cut_off);
  EXPECT_EQ(readFrom(fd).bytes, "");
  close(fd);
  EXPECT_EQ(roundTrip(port_, get("/health")).bytes, kHealth);
  join();
  EXPECT_EQ(capture_.writes(),
            (Writes{"error: Failed to receive HTTP head: error.ConnectionTimedOut\n",
                    "debug: Request: GET /health\n"}));
}

TEST_F(ServerTest, ABodyThatStopsArrivingClosesTheConnection) {
  ShortLimits limits({300, 300, 1000, 300});
  serve(2);
  {
    // Nothing more after the first bytes: the per-read wait runs out.
    const int fd = connectLoopback(port_);
    sendAll(fd, "POST /health HTTP/1.1\r\nContent-Length: 100\r\n\r\n0123456789");
    const Reply reply = readFrom(fd);
    close(fd);
    EXPECT_EQ(reply.bytes, kHealthClosing);
  }
  {
    // Bytes keep coming, each inside the per-read wait: the whole-body limit ends it.
    const int fd = connectLoopback(port_);
    sendAll(fd, "POST /health HTTP/1.1\r\nContent-Length: 1000\r\n\r\n");
    bool answered = false;
    for (int i = 0; i < 200 && !answered; ++i) {
      sendAll(fd, "b");
      pollfd p{fd, POLLIN, 0};
      answered = poll(&p, 1, 20) > 0;
    }
    EXPECT_TRUE(answered);
    const Reply reply = readFrom(fd);
    close(fd);
    EXPECT_EQ(reply.bytes, kHealthClosing);
  }
  join();
}

TEST_F(ServerTest, AnswersSurviveUnreadInputEveryTime) {
  // Without the orderly close, the kernel resets a connection closed over
  // unread bytes, and the client sees a reset after (or instead of) the answer.
  constexpr int kTries = 100;
  const std::string two_at_once = get("/health") + get("/health");
  const std::string closing_with_body =
      "POST /health HTTP/1.1\r\nConnection: close\r\nContent-Length: 65536\r\n\r\n" +
      std::string(65536, 'x');
  serve(2 * kTries);
  int whole_two = 0;
  int whole_closing = 0;
  for (int i = 0; i < kTries; ++i) {
    const Reply a = roundTrip(port_, two_at_once);
    whole_two += a.bytes == kHealth && !a.reset;
    const Reply b = roundTrip(port_, closing_with_body);
    whole_closing += b.bytes == kHealthClosing && !b.reset;
  }
  join();
  EXPECT_EQ(whole_two, kTries);
  EXPECT_EQ(whole_closing, kTries);
}

TEST_F(ServerTest, AClientThatNeverClosesIsReleasedAfterTheLinger) {
  ShortLimits limits({300, 300, 1000, 300});
  serve(1);
  const int fd = connectLoopback(port_);
  sendAll(fd, get("/health") + get("/health"));
  // The answer, then the server's end of stream; this client stays open.
  const Reply reply = readFrom(fd);
  EXPECT_EQ(reply.bytes, kHealth);
  EXPECT_FALSE(reply.reset);
  join();
  close(fd);
}

// --- set-up and the loop ----------------------------------------------------

size_t openDescriptors() {
  size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dir != nullptr && readdir(dir) != nullptr) ++count;
  if (dir != nullptr) closedir(dir);
  return count;
}

TEST(ServerInitTest, FailuresAreLoggedWithHostAndPortAndLeaveNothingOpen) {
  // A port that another socket holds.
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const uint16_t taken = ntohs(address.sin_port);
  const std::string taken_text = std::to_string(taken);

  struct Case {
    std::string_view host;
    uint16_t port;
    Error error;
    std::string line;
  };
  const Case cases[] = {
      {"localhost", 8080, Error::InvalidCharacter,
       "error: Failed to parse IP address localhost:8080: error.InvalidCharacter\n"},
      {"127.0.0.01", 8080, Error::NonCanonical,
       "error: Failed to parse IP address 127.0.0.01:8080: error.NonCanonical\n"},
      {"::1", 8080, Error::InvalidCharacter,
       "error: Failed to parse IP address ::1:8080: error.InvalidCharacter\n"},
      {"", 8080, Error::Incomplete, "error: Failed to parse IP address :8080: error.Incomplete\n"},
      {"127.0.0.1", taken, Error::AddressInUse,
       "error: Failed to listen on 127.0.0.1:" + taken_text + ": error.AddressInUse\n"},
      {"192.0.2.1", 0, Error::AddressNotAvailable,
       "error: Failed to listen on 192.0.2.1:0: error.AddressNotAvailable\n"},
  };
  kv::testing::TestAllocator allocator;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.host));
    const size_t open_before = openDescriptors();
    StderrCapture capture;
    const Result<Server> made = Server::init(allocator.allocator(), configFor(c.host, c.port));
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), c.error);
    EXPECT_EQ(capture.writes(), (Writes{c.line}));
    EXPECT_EQ(openDescriptors(), open_before);
  }
  close(holder);
}

TEST(ServerInitTest, AnyAddressIsAcceptedAndThePortMayBeChosenBySystem) {
  kv::testing::TestAllocator allocator;
  StderrCapture capture;
  Result<Server> made = Server::init(allocator.allocator(), configFor("0.0.0.0", 0));
  ASSERT_TRUE(made.ok());
  Server& server = made.value();
  EXPECT_EQ(server.listener.address.sin_addr.s_addr, htonl(INADDR_ANY));
  EXPECT_NE(server.listener.address.sin_port, 0);
  EXPECT_EQ(server.config.setting_c, 1048576u);
  server.deinit();
  EXPECT_TRUE(capture.writes().empty());
}

TEST(ServerListenTest, LogsTheConfiguredAddressThenServes) {
  kv::testing::TestAllocator allocator;
  Result<Server> made = Server::init(allocator.allocator(), configFor("127.0.0.1", 0));
  ASSERT_TRUE(made.ok());
  Server& server = made.value();
  int err_pipe[2];
  ASSERT_EQ(pipe(err_pipe), 0);
  // listen never returns, so it runs in a child whose standard error we read.
  const pid_t child = fork();
  if (child == 0) {
    dup2(err_pipe[1], 2);
    server.listen();
  }
  close(err_pipe[1]);
  EXPECT_EQ(roundTrip(ntohs(server.listener.address.sin_port), get("/health")).bytes, kHealth);
  std::string err;
  const std::string want = "info: Server listening on 127.0.0.1:0\ndebug: Request: GET /health\n";
  while (err.size() < want.size()) {
    char chunk[256];
    const ssize_t n = read(err_pipe[0], chunk, sizeof chunk);
    if (n <= 0) break;
    err.append(chunk, static_cast<size_t>(n));
  }
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(err_pipe[0]);
  server.deinit();
  EXPECT_EQ(err, want);
}

TEST_F(ServerTest, CurlReadsTheAnswers) {
  if (access("/usr/bin/curl", X_OK) != 0) GTEST_SKIP() << "no curl";
  struct Case {
    std::string args;
    std::string want;
  };
  const std::string base = "http://127.0.0.1:" + std::to_string(port_);
  const Case cases[] = {
      {"-s -i " + base + "/health", kHealthHead + kHealthBody},
      {"-s -I " + base + "/health", kHealthHead},
      {"-s -i --http1.0 " + base + "/health", kHealthClosing},
      {"-s -i -H 'Expect: 100-continue' --data 0123456789 " + base + "/health",
       kContinue + kHealthHead + kHealthBody},
      {"-s -o /dev/null -w '%{http_code} %{size_download}' " + base + "/v1/chat/completions",
       "200 394"},
      {"-s -o /dev/null -w '%{http_code} %{size_download}' " + base + "/x", "404 21"},
  };
  serve(std::size(cases));
  std::vector<std::string> outputs;
  for (const Case& c : cases) {
    const std::string command = "/usr/bin/curl --max-time 10 " + c.args;
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string got;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, out)) > 0) got.append(chunk, n);
    EXPECT_EQ(pclose(out), 0) << command;
    EXPECT_EQ(got, c.want) << command;
  }
  join();
}

}  // namespace
}  // namespace kv::server
