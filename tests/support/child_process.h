// A child process seen from outside: what it writes on standard error and
// standard output, and how it ends. It is killed if it outlives the object.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::testing {

class ChildProcess {
 public:
  // Long enough for the default model on a machine that is slow to find memory.
  static constexpr std::chrono::seconds kPatience{240};

  // Runs `body` in a fork of this process; its result is the exit status.
  explicit ChildProcess(const std::function<int()>& body);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Waits until standard error holds `text`, `count` times. False when the
  // child ends or the patience does first.
  bool waitFor(std::string_view text, size_t count = 1);
  // Waits for the end, killing a child that outlasts the patience, and tells
  // it as exitedWith or killedBy do.
  std::string wait();
  bool running();
  void signal(int signal_number);

  pid_t pid() const { return pid_; }
  std::string err() const;
  std::string out() const;

 private:
  // Files, not pipes, so the child never waits for a reader.
  std::FILE* err_ = std::tmpfile();
  std::FILE* out_ = std::tmpfile();
  pid_t pid_;
  std::optional<int> wait_status_;
};

std::string exitedWith(int status);
std::string killedBy(int signal_number);

// The built program with these arguments; `prepare` runs just before the exec.
ChildProcess startProgram(
    std::vector<std::string> args, const std::function<void()>& prepare = [] {});

// How often `part` stands in `text`.
size_t occurrences(std::string_view text, std::string_view part);

}  // namespace kv::testing
