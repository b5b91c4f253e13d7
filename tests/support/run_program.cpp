/*
 * Runs the program to its end through a RunningProgram local to the call, then copies the
 * collected texts and status into the result.
 */
#include "support/run_program.h"

#include "support/running_program.h"

namespace kv::testing {

const char* programPath() { return KV_BINARY_PATH; }

ProgramRun runProgram(const std::vector<std::string>& args, int timeout_seconds,
                      bool close_stderr) {
  RunningProgram program(args, close_stderr);
  program.waitForExit(timeout_seconds);
  return ProgramRun{program.err(), program.out(), program.exitStatus(), program.termSignal()};
}

}  // namespace kv::testing
