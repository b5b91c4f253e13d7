#include "os/signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "base/result.h"
#include "log.h"
#include "support/stderr_capture.h"

namespace kv::os {
namespace {

struct ChildEnd {
  std::string err;
  int signal = 0;
};

// Runs `body` in a child whose standard error is a pipe, and reports how it ended.
template <class Body>
ChildEnd inChild(Body body) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    body();
    _exit(0);
  }
  close(fds[1]);
  ChildEnd end;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    end.err.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

TEST(SignalsTest, AFatalSignalIsReportedWithItsAddressAndEndsByAbort) {
  const std::pair<int, std::string> cases[] = {
      {SIGSEGV, "Segmentation fault at address 0x"},
      {SIGBUS, "Bus error at address 0x"},
      {SIGILL, "Illegal instruction at address 0x"},
      {SIGFPE, "Arithmetic exception at address 0x"},
  };
  for (const auto& [signal_number, report] : cases) {
    const ChildEnd end = inChild([signal_number = signal_number] {
      installFatalSignalHandlers();
      raise(signal_number);
    });
    EXPECT_EQ(end.err.substr(0, report.size()), report) << end.err;
    EXPECT_GT(end.err.size(), report.size() + 10) << "a stack trace follows the report";
    EXPECT_EQ(end.signal, SIGABRT);
  }
}

TEST(SignalsTest, AFatalSignalWhileALineIsBeingWrittenStillReports) {
  const ChildEnd end = inChild([] {
    installFatalSignalHandlers();
    logging::lockStdErr();  // as if interrupted in the middle of a line
    raise(SIGSEGV);
  });
  EXPECT_EQ(end.err.rfind("Segmentation fault", 0), 0u) << end.err;
  EXPECT_EQ(end.signal, SIGABRT);
}

TEST(SignalsTest, AWriteToAVanishedPeerFailsInsteadOfEndingTheProcess) {
  const ChildEnd end = inChild([] {
    installBrokenPipeHandler();
    int fds[2];
    if (pipe(fds) != 0) _exit(2);
    close(fds[0]);
    const ssize_t n = write(fds[1], "x", 1);
    _exit(n < 0 && errno == EPIPE ? 0 : 3);
  });
  EXPECT_EQ(end.signal, 0);
}

Result<void> failing() { return fail(Error::AddressInUse); }
Result<void> passing() {
  TRY(failing());
  return {};
}

TEST(SignalsTest, TheErrorTraceNamesEachFrame) {
  testing::StderrCapture capture;
  ASSERT_FALSE(passing().ok());
  printErrorTrace();
  const std::string text = capture.text();
  EXPECT_EQ(text.rfind("error return trace:\n", 0), 0u) << text;
  size_t frames = 0;
  for (size_t at = text.find("signals_test.cpp:"); at != std::string::npos;
       at = text.find("signals_test.cpp:", at + 1))
    ++frames;
  EXPECT_EQ(frames, 2u) << text;
}

}  // namespace
}  // namespace kv::os
