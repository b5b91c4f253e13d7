// The whole program from the outside. Each test builds the full default model
// (7.4 GB), so CMake runs them one at a time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/loopback.h"

namespace kv {
namespace {

using testing::ChildProcess;
using testing::connectLoopback;
using testing::exitedWith;
using testing::freeLoopbackPort;
using testing::httpExchange;
using testing::killedBy;
using testing::startProgram;

const std::string kModelLines =
    "info: Creating default Tavrolen V3 model...\n"
    "info:   Hidden size: 7168\n"
    "info:   Layers: 61\n"
    "info:   Experts: 256\n"
    "info:   Vocab size: 129280\n"
    "info: Initializing Transformer with 61 layers\n"
    "info: Initializing tokenizer with vocab size: 129280\n";

std::string banner(const std::string& backend, const std::string& host, const std::string& port) {
  return "\xF0\x9F\x9A\x80 Korvane V3 Server Starting...\n"
         "   Backend: " +
         backend +
         "\n"
         "   Host: " +
         host + ":" + port +
         "\n"
         "   Model: Tavrolen V3\n"
         "   Max Context: 32768 tokens\n";
}

std::string readyLines(const std::string& host, const std::string& port) {
  return "\xE2\x9C\x85 Server ready! Send requests to http://" + host + ":" + port +
         "\n"
         "   Endpoints:\n"
         "   - POST /v1/chat/completions (OpenAI compatible)\n"
         "   - POST /v1/completions\n"
         "   - GET  /v1/models\n"
         "   - GET  /health\n"
         "   - WebSocket /ws (streaming)\n";
}

const std::string kHealthAnswer =
    "HTTP/1.1 200 OK\r\ncontent-length: 74\r\ncontent-type: application/json\r\n\r\n"
    "{\n  \"status\": \"healthy\",\n  \"timestamp\": 1677652288,\n  \"version\": \"0.1.0\"\n}";

TEST(StartupE2eTest, ADefaultStartServesUntilAnInterruptEndsIt) {
  const uint16_t port = freeLoopbackPort();
  const std::string p = std::to_string(port);
  ChildProcess program = startProgram({"--port", p});
  const std::string listening = "info: Server listening on 127.0.0.1:" + p + "\n";
  ASSERT_TRUE(program.waitFor(listening)) << program.err();
  EXPECT_EQ(program.err(),
            kModelLines + banner("cpu", "127.0.0.1", p) + readyLines("127.0.0.1", p) + listening);

  EXPECT_EQ(httpExchange(port, "GET /health HTTP/1.1\r\nHost: x\r\n\r\n"), kHealthAnswer);
  ASSERT_TRUE(program.waitFor("debug: Request: GET /health\n")) << program.err();

  // A client that sends and vanishes before its answer leaves the server running.
  for (int i = 0; i < 20; ++i) {
    const int fd = connectLoopback(port);
    ASSERT_GE(fd, 0);
    const std::string request = "GET /v1/chat/completions HTTP/1.1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    linger reset{1, 0};  // close with a reset, at once
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }
  EXPECT_EQ(httpExchange(port, "GET /health HTTP/1.0\r\n\r\n").substr(0, 36),
            "HTTP/1.1 200 OK\r\nconnection: close\r\n");
  EXPECT_TRUE(program.running());

  // The second /health line shows that the server logged everything before it.
  ASSERT_TRUE(program.waitFor("debug: Request: GET /health\n", 2)) << program.err();
  const std::string before = program.err();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait(), killedBy(SIGINT));
  EXPECT_EQ(program.err(), before) << "nothing more is written after an interrupt";
  EXPECT_EQ(program.out(), "");
}

TEST(StartupE2eTest, WebgpuFallsBackWithANoticeAndPortZeroShowsZero) {
  ChildProcess program =
      startProgram({"--backend", "webgpu", "--model", "/nonexistent/tavrolen.bin", "--port", "0"});
  const std::string listening = "info: Server listening on 127.0.0.1:0\n";
  ASSERT_TRUE(program.waitFor(listening)) << program.err();
  EXPECT_EQ(program.err(),
            "WebGPU backend not yet implemented, falling back to CPU\n"
            "info: Loading Tavrolen V3 model from: /nonexistent/tavrolen.bin\n" +
                kModelLines + banner("webgpu", "127.0.0.1", "0") + readyLines("127.0.0.1", "0") +
                listening);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), killedBy(SIGTERM));
  EXPECT_EQ(program.out(), "");
}

TEST(StartupE2eTest, AHostThatIsNoAddressFailsAfterTheBannerWithStatus1) {
  ChildProcess program = startProgram({"--model", "", "--host", "localhost"});
  EXPECT_EQ(program.wait(), exitedWith(1));
  const std::string expected_head =
      "info: Loading Tavrolen V3 model from: \n" + kModelLines +
      banner("cpu", "localhost", "8080") +
      "error: Failed to parse IP address localhost:8080: error.InvalidCharacter\n"
      "error: InvalidCharacter\n";
  EXPECT_EQ(program.err().substr(0, expected_head.size()), expected_head) << program.err();
  EXPECT_EQ(program.err().find("error(allocator)"), std::string::npos)
      << "the model was released: " << program.err();
  EXPECT_EQ(program.err().find("Server ready"), std::string::npos);
  EXPECT_EQ(program.out(), "");
}

TEST(StartupE2eTest, APortHeldByAnotherSocketFailsWithAddressInUse) {
  const int holder = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t len = sizeof address;
  getsockname(holder, reinterpret_cast<sockaddr*>(&address), &len);
  const std::string p = std::to_string(ntohs(address.sin_port));

  ChildProcess program = startProgram({"--port", p});
  EXPECT_EQ(program.wait(), exitedWith(1));
  close(holder);
  const std::string expected_head = kModelLines + banner("cpu", "127.0.0.1", p) +
                                    "error: Failed to listen on 127.0.0.1:" + p +
                                    ": error.AddressInUse\n"
                                    "error: AddressInUse\n";
  EXPECT_EQ(program.err().substr(0, expected_head.size()), expected_head) << program.err();
  EXPECT_EQ(program.err().find("error(allocator)"), std::string::npos) << program.err();
  EXPECT_EQ(program.out(), "");
}

}  // namespace
}  // namespace kv
