// The built program started in the background, for tests of a running
// server: wait for a text on its standard error, signal it, collect its end.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kv::testing {

class RunningProgram {
 public:
  // With close_stderr the program starts with descriptor 2 closed.
  explicit RunningProgram(const std::vector<std::string>& args, bool close_stderr = false);
  ~RunningProgram();  // kills it if it still runs
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  // Reads standard error until it holds `text` (`count` times) or the time is up.
  bool waitFor(const std::string& text, int timeout_seconds, size_t count = 1);
  // Reads until the program exits (or the time is up: then kills it).
  void waitForExit(int timeout_seconds);
  bool running();
  void signal(int signal_number);

  const std::string& err() const { return err_; }
  const std::string& out() const { return out_; }
  int exitStatus() const { return exit_status_; }
  int termSignal() const { return term_signal_; }

 private:
  void pump(int timeout_ms);

  pid_t pid_ = -1;
  int err_fd_ = -1;
  int out_fd_ = -1;
  std::string err_;
  std::string out_;
  int exit_status_ = -1;
  int term_signal_ = 0;
  bool reaped_ = false;
};

}  // namespace kv::testing
