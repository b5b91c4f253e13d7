/*
 * Checks what the signal handlers do to a process, from outside it. Each case runs in a
 * ChildProcess, because the handlers apply to the whole process and a fatal signal ends it; the
 * parent then looks at the exit state and stderr.
 */
#include "os/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "log.h"
#include "support/child_process.h"

namespace kv::os {

// Exported and never inlined, so that every build has a name to show for it.
[[gnu::noinline]] int raiseFromANamedFunction(int signal_number) {
  // The addition leaves work to do after raise returns, so the call cannot become a tail call that
  // drops this frame from the trace.
  return raise(signal_number) + 1;
}

namespace {

using testing::ChildProcess;
using testing::exitedWith;
using testing::killedBy;

TEST(SignalsTest, AFatalSignalIsReportedWithItsAddressAndATraceAndEndsByAbort) {
  const std::pair<int, std::string> cases[] = {
      {SIGSEGV, "Segmentation fault at address 0x"},
      {SIGBUS, "Bus error at address 0x"},
      {SIGILL, "Illegal instruction at address 0x"},
      {SIGFPE, "Arithmetic exception at address 0x"},
  };
  for (const auto& [signal_number, report] : cases) {
    ChildProcess child([signal_number = signal_number] {
      installFatalSignalHandlers();
      return raiseFromANamedFunction(signal_number);
    });
    // The handler ends the process by abort, so the parent sees SIGABRT and not the signal raised.
    EXPECT_EQ(child.wait(), killedBy(SIGABRT));
    EXPECT_TRUE(child.err().starts_with(report)) << child.err();
    EXPECT_NE(child.err().find("raiseFromANamedFunction"), std::string::npos) << child.err();
  }
}

TEST(SignalsTest, AFatalSignalWhileALineIsBeingWrittenStillReports) {
  ChildProcess child([] {
    installFatalSignalHandlers();
    // The interrupted thread cannot release this lock, so the handler must report without waiting
    // for it.
    logging::lockStdErr();  // as if interrupted in the middle of a line
    return raise(SIGSEGV);
  });
  EXPECT_EQ(child.wait(), killedBy(SIGABRT));
  EXPECT_TRUE(child.err().starts_with("Segmentation fault")) << child.err();
}

TEST(SignalsTest, AWriteToAVanishedPeerFailsInsteadOfEndingTheProcess) {
  ChildProcess child([] {
    installBrokenPipeHandler();
    int ends[2];
    if (pipe(ends) != 0) return 2;
    // With no reader left, the write raises SIGPIPE, which by default would kill the child before
    // it could return. The codes 2 and 3 tell a failed pipe from a wrong result of the write.
    close(ends[0]);
    return write(ends[1], "x", 1) < 0 && errno == EPIPE ? 0 : 3;
  });
  EXPECT_EQ(child.wait(), exitedWith(0));
}

}  // namespace
}  // namespace kv::os
