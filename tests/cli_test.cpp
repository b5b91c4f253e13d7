// The built program, from the outside: what it writes and how it ends, for
// the command lines that end before any model is built.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"

namespace kv {
namespace {

using testing::ChildProcess;
using testing::exitedWith;
using testing::startProgram;

// The tests compare this text byte for byte with the program's output, so any change to the help,
// even a blank, must be made in both places.
const std::string kHelp =
    "Korvane V3 - High-Performance LLM Inference\n\n"
    "Usage: tavrolen-v3-qel [OPTIONS]\n\n"
    "Options:\n"
    "  --port <PORT>        Port to listen on (default: 8080)\n"
    "  --host <HOST>        Host to bind to (default: 127.0.0.1)\n"
    "  --model <PATH>       Path to model weights\n"
    "  --backend <BACKEND>  Backend to use: cpu, metal, cuda, webgpu (default: cpu)\n"
    "  --help, -h           Show this help message\n\n"
    "Examples:\n"
    "  tavrolen-v3-qel --port 3000 --backend metal\n"
    "  tavrolen-v3-qel --model ./models/tavrolen-v3.bin --backend cuda\n";

const std::string kUnknownBackendTail = "Available backends: cpu, metal, cuda, webgpu\n";

TEST(CliTest, TheHelpTextIs498BytesWhateverCameBefore) {
  // Checks the expected text itself first, so a slip in the literal above stops the test here and
  // is not blamed on the program.
  ASSERT_EQ(kHelp.size(), 498u);
  // "-p" and "--port=8080" are not taken as the port option: they are passed over and the scan
  // goes on to "--help". In the last row "--help" ends the scan before the bad port is looked at.
  const std::vector<std::vector<std::string>> command_lines = {
      {"--help"},
      {"-h"},
      {"-h", "--help"},
      {"--port", "3000", "--backend", "webgpu", "--help"},
      {"-p", "--help"},
      {"--port=8080", "--help"},
      {"--help", "--port", "x"},
  };
  for (const auto& args : command_lines) {
    ChildProcess run = startProgram(args);
    EXPECT_EQ(run.wait(), exitedWith(0));
    // Help goes to standard error, and standard output stays empty even on success.
    EXPECT_EQ(run.err(), kHelp) << args[0];
    EXPECT_EQ(run.out(), "");
  }
}

TEST(CliTest, AnUnknownBackendGivesTwoLinesAndStatus1) {
  // The option takes the next argument as its name whatever it looks like, so "--help" is a
  // backend here and no help appears. Names are case-sensitive, and each one is checked as it is
  // met: a valid "webgpu" does not excuse the empty name after it, whose first line then ends in a
  // blank.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--backend", "nope", "--help"}, "nope"},
      {{"--backend", "--help"}, "--help"},
      {{"--backend", "CPU"}, "CPU"},
      {{"--backend", "webgpu", "--backend", ""}, ""},
  };
  for (const auto& [args, name] : cases) {
    ChildProcess run = startProgram(args);
    EXPECT_EQ(run.wait(), exitedWith(1));
    EXPECT_EQ(run.err(), "Unknown backend: " + name + "\n" + kUnknownBackendTail);
    EXPECT_EQ(run.out(), "");
  }
}

TEST(CliTest, ARejectedPortEndsWithTheFinalErrorLineAndATrace) {
  // "-1" is Overflow and not InvalidCharacter, because the sign is read as part of a number that
  // then falls outside the port range; 99999 is above 65535. The bad port also wins over a later
  // "--help", since the arguments are handled from left to right.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--port", "x"}, "InvalidCharacter"},
      {{"--port", "--help"}, "InvalidCharacter"},
      {{"--port", "99999", "--help"}, "Overflow"},
      {{"--port", "-1"}, "Overflow"},
      // "--help" is the host here, so the scan goes on to the bad port.
      {{"--host", "--help", "--port", "8x"}, "InvalidCharacter"},
      {{"--backend", "webgpu", "--port", ""}, "InvalidCharacter"},
  };
  for (const auto& [args, name] : cases) {
    ChildProcess run = startProgram(args);
    EXPECT_EQ(run.wait(), exitedWith(1));
    const std::string first_line = "error: " + name + "\n";
    // Only the start is compared because the trace follows it. An output shorter than the line
    // makes substr return less, so the check fails without throwing.
    EXPECT_EQ(run.err().substr(0, first_line.size()), first_line) << run.err();
    // The trace says where it came up; no leak report, no other line.
    EXPECT_NE(run.err().find("main.cpp:"), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("error(allocator)"), std::string::npos) << run.err();
    // The last row chooses webgpu before its bad port, so this shows that choosing a backend
    // prints nothing while the arguments are still being read.
    EXPECT_EQ(run.err().find("WebGPU"), std::string::npos) << run.err();
    EXPECT_EQ(run.out(), "");
  }
}

TEST(CliTest, AClosedStandardErrorChangesNoExitStatus) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"--help"}, 0},
      {{"--backend", "nope"}, 1},
      {{"--port", "x"}, 1},
  };
  for (const auto& [args, status] : cases) {
    // With descriptor 2 closed, the writes of help and error text have nowhere to go. The statuses
    // must equal those of the tests above, so a failed write may not turn into another exit code.
    ChildProcess run = startProgram(args, [] { close(STDERR_FILENO); });
    EXPECT_EQ(run.wait(), exitedWith(status)) << args[0];
    EXPECT_EQ(run.err(), "");
    EXPECT_EQ(run.out(), "");
  }
}

}  // namespace
}  // namespace kv
