// Runs the built program as a child process and collects what it wrote on
// standard error and standard output, and how it ended.
#pragma once

#include <string>
#include <vector>

namespace kv::testing {

struct ProgramRun {
  std::string err;       // standard error
  std::string out;       // standard output
  int exit_status = -1;  // when it exited
  int signal = 0;        // when a signal ended it
};

// The program's path, as built next to the tests.
const char* programPath();

// Runs it with these arguments (the program name is added), waits at most
// `timeout_seconds`, and kills it after that (signal then reads SIGKILL).
// With close_stderr the child starts with descriptor 2 closed.
ProgramRun runProgram(const std::vector<std::string>& args, int timeout_seconds = 60,
                      bool close_stderr = false);

}  // namespace kv::testing
