// The whole program from the outside. Each test builds the full default model
// (7.4 GB), so CMake runs them one at a time.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "http/connection.h"
#include "os/socket.h"
#include "support/child_process.h"
#include "support/http_fixture.h"
#include "support/loopback.h"

namespace kv {
namespace {

using namespace kv::testing;

// Printed while the default model is built. It appears after a --model path too, so those tests
// put the line about loading in front of it.
const std::string kModelLines =
    "info: Creating default Tavrolen V3 model...\n"
    "info:   Hidden size: 7168\n"
    "info:   Layers: 61\n"
    "info:   Experts: 256\n"
    "info:   Vocab size: 129280\n"
    "info: Initializing Transformer with 61 layers\n"
    "info: Initializing tokenizer with vocab size: 129280\n";

// `backend` is the name given on the command line, so a webgpu start shows webgpu although it
// falls back to the CPU.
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

// Host and port are the configured ones: a start with port 0 shows 0 here, not the port that the
// system picked.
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

TEST(StartupE2eTest, ADefaultStartServesUntilAnInterruptEndsIt) {
  // Chosen in advance, because with port 0 the output shows 0 and the test would not know where to
  // connect.
  const uint16_t port = freeLoopbackPort();
  const std::string p = std::to_string(port);
  ChildProcess program = startProgram({"--port", p});
  const std::string listening = "info: Server listening on 127.0.0.1:" + p + "\n";
  ASSERT_TRUE(program.waitFor(listening)) << program.err();
  // Compared as a whole, which also fixes the order: model, banner, ready lines and, last, the
  // listening line.
  EXPECT_EQ(program.err(),
            kModelLines + banner("cpu", "127.0.0.1", p) + readyLines("127.0.0.1", p) + listening);

  EXPECT_EQ(roundTrip(port, request("GET /health")).bytes, kHealth.whole());
  ASSERT_TRUE(program.waitFor("debug: Request: GET /health\n")) << program.err();

  // A client that sends and vanishes before its answer leaves the server running.
  for (int i = 0; i < 20; ++i) {
    Client client = Client::connect(port);
    ASSERT_TRUE(client.send(request("GET /v1/chat/completions")));
    client.closeWithReset();
  }
  // A silent client is cut off after the shipped limit, and not before.
  const auto connected_at = std::chrono::steady_clock::now();
  EXPECT_EQ(Client::connect(port).read().end, Reply::End::closed);
  // The clock was started before the connection was made, so the measured time includes the
  // server's whole wait. The bound is the default head limit, which the program runs with.
  EXPECT_GE(std::chrono::steady_clock::now() - connected_at, http::Limits{}.head);
  EXPECT_EQ(roundTrip(port, "GET /health HTTP/1.0\r\n\r\n").bytes, kHealth.closing().whole());
  EXPECT_TRUE(program.running());

  // The second /health line shows that the server logged everything before it.
  ASSERT_TRUE(program.waitFor("debug: Request: GET /health\n", 2)) << program.err();
  // The first /health line came from the round trip near the top, so the count of 2 above waited
  // for the HTTP/1.0 request.
  const std::string before = program.err();
  program.signal(SIGINT);
  // The end is told as a signal and not as an exit status, so the program may not turn the
  // interrupt into an ordinary exit.
  EXPECT_EQ(program.wait(), killedBy(SIGINT));
  EXPECT_EQ(program.err(), before) << "nothing more is written after an interrupt";
  EXPECT_EQ(program.out(), "");
}

TEST(StartupE2eTest, TheProgramOutlivesBrokenPipesAndReportsAFatalSignal) {
  const uint16_t port = freeLoopbackPort();
  ChildProcess program = startProgram({"--port", std::to_string(port)});
  ASSERT_TRUE(program.waitFor("Server listening")) << program.err();

  // While one connection holds the server, a second sends and closes. Its
  // interim answer draws a reset, and the write after that raises the signal.
  constexpr size_t kRounds = 5;
  for (size_t round = 0; round < kRounds; ++round) {
    // The server deals with one connection at a time. While it waits for a head from this client,
    // the next connection stays queued, and its request and its close can both arrive before the
    // server looks at it.
    Client holder = Client::connect(port);
    Client::connect(port).send(
        request("POST /ws", "Expect: 100-continue\r\nContent-Length: 2\r\n") + "ab");
    // Lets the server go on to the queued connection, whose client is a temporary and is gone by
    // now.
    holder.close();
    // Queued behind the broken connection, so an answer here shows that the server got past it
    // alive.
    ASSERT_EQ(roundTrip(port, request("GET /health")).bytes, kHealth.whole()) << program.err();
  }
  // The later write meets a broken pipe only if the reset has arrived by then, which is a matter
  // of timing. Two of the five rounds are enough.
  EXPECT_GE(occurrences(program.err(), "Failed to handle connection: error.BrokenPipe\n"), 2u)
      << program.err();

  program.signal(SIGSEGV);
  // The program reports the segmentation fault itself and then ends by SIGABRT, so the status
  // names a different signal from the one sent.
  EXPECT_EQ(program.wait(), killedBy(SIGABRT));
  // The handler is file-local and the loop is not: the trace names both kinds.
  for (const char* part : {"\nSegmentation fault at address 0x", "onFatalSignal", "Server6listen"})
    EXPECT_EQ(occurrences(program.err(), part), 1u) << part << " in " << program.err();
}

TEST(StartupE2eTest, WebgpuFallsBackWithANoticeAndPortZeroShowsZero) {
  ChildProcess program =
      startProgram({"--backend", "webgpu", "--model", "/nonexistent/tavrolen.bin", "--port", "0"});
  const std::string listening = "info: Server listening on 127.0.0.1:0\n";
  ASSERT_TRUE(program.waitFor(listening)) << program.err();
  // The path does not exist, yet the start succeeds: the line about loading is followed by the
  // same default model as without --model. The notice about the backend comes before everything
  // else.
  EXPECT_EQ(program.err(),
            "WebGPU backend not yet implemented, falling back to CPU\n"
            "info: Loading Tavrolen V3 model from: /nonexistent/tavrolen.bin\n" +
                kModelLines + banner("webgpu", "127.0.0.1", "0") + readyLines("127.0.0.1", "0") +
                listening);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), killedBy(SIGTERM));
  EXPECT_EQ(program.out(), "");
}

TEST(StartupE2eTest, TheModelBuildsOnEveryCoreInLittleMoreAddressSpaceThanItsOwn) {
  ChildProcess program = startProgram({"--port", "0"}, [] {
    // rlim_t keeps the product from overflowing an int: 7,275,000 * 1024 is 7,449,600,000 bytes.
    // The limit is set between fork and exec, so it binds the program and not the test. It counts
    // reserved addresses, thread stacks among them, and not just memory in use.
    constexpr rlim_t kBytes = rlim_t{7'275'000} * 1024;  // 36 MB to spare
    const rlimit limit{kBytes, kBytes};
    // Ends the child before the exec, so the wait for its output fails at once instead of running
    // without a limit.
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
  });
  EXPECT_TRUE(program.waitFor("Server listening")) << program.err();
}

TEST(StartupE2eTest, AHostThatIsNoAddressFailsAfterTheBannerWithStatus1) {
  ChildProcess program = startProgram({"--model", "", "--host", "localhost"});
  EXPECT_EQ(program.wait(), exitedWith(1));
  const std::string expected_head =
      "info: Loading Tavrolen V3 model from: \n" + kModelLines +
      banner("cpu", "localhost", "8080") +
      "error: Failed to parse IP address localhost:8080: error.InvalidCharacter\n"
      "error: InvalidCharacter\n";
  // Only the beginning is fixed; the searches below cover what may not appear anywhere in the
  // output.
  EXPECT_EQ(program.err().substr(0, expected_head.size()), expected_head) << program.err();
  EXPECT_EQ(program.err().find("error(allocator)"), std::string::npos)
      << "the model was released: " << program.err();
  EXPECT_EQ(program.err().find("Server ready"), std::string::npos);
  EXPECT_EQ(program.out(), "");
}

TEST(StartupE2eTest, APortHeldByAnotherSocketFailsWithAddressInUse) {
  const os::Listener holder = os::listenOn({{127, 0, 0, 1}}, 0, 1).value();
  const std::string p = std::to_string(holder.port);

  ChildProcess program = startProgram({"--port", p});
  EXPECT_EQ(program.wait(), exitedWith(1));
  // Closed only after the program has ended. If the port were released earlier, the program could
  // get it and would go on serving.
  os::closeSocket(holder.fd);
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
