/*
 * Forks a child whose output goes to two temporary files, and polls those files and the child's
 * state from the parent. Waiting, signalling and the destructor all go through one check that
 * collects the exit status once and keeps it. Programs are started by a child body that replaces
 * itself through exec.
 */
#include "support/child_process.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/checked.h"

namespace kv::testing {

namespace {

// Tests the condition first and then every millisecond, so one that already holds costs no delay.
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + ChildProcess::kPatience;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// pread, because the file offset is shared with the writing child.
std::string contents(std::FILE* file) {
  std::string text;
  char chunk[4096];
  for (ssize_t n;
       (n = pread(fileno(file), chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;)
    text.append(chunk, static_cast<size_t>(n));
  return text;
}

}  // namespace

// The files are declared before pid_, so they exist before the fork and both processes share them.
ChildProcess::ChildProcess(const std::function<int()>& body) : pid_(fork()) {
  if (err_ == nullptr || out_ == nullptr || pid_ < 0) checked::stop("cannot start a child process");
  if (pid_ > 0) return;
  dup2(fileno(out_), STDOUT_FILENO);
  dup2(fileno(err_), STDERR_FILENO);
  // An ignored signal is inherited, and would hide a missing handler.
  for (const int signal_number : {SIGINT, SIGTERM, SIGPIPE}) ::signal(signal_number, SIG_DFL);
  const rlimit no_core_file{0, 0};
  setrlimit(RLIMIT_CORE, &no_core_file);
  // _exit skips the exit handlers and the stdio buffers that the fork copied from the parent.
  _exit(body());
}

ChildProcess::~ChildProcess() {
  signal(SIGKILL);
  wait();
  std::fclose(err_);
  std::fclose(out_);
}

bool ChildProcess::waitFor(std::string_view text, size_t count) {
  const auto written = [&] { return occurrences(err(), text) >= count; };
  // A child may write the text and end between two polls, so the text is looked for once more
  // afterwards.
  eventually([&] { return written() || !running(); });
  return written();
}

std::string ChildProcess::wait() {
  while (!eventually([&] { return !running(); })) signal(SIGKILL);
  const int status = *wait_status_;
  return WIFEXITED(status) ? exitedWith(WEXITSTATUS(status)) : killedBy(WTERMSIG(status));
}

bool ChildProcess::running() {
  int status = 0;
  // Collected at most once: after that the system may give the pid to another process, which must
  // not be signalled.
  if (!wait_status_ && waitpid(pid_, &status, WNOHANG) == pid_) wait_status_ = status;
  return !wait_status_;
}

void ChildProcess::signal(int signal_number) {
  if (running()) kill(pid_, signal_number);
}

std::string ChildProcess::err() const { return contents(err_); }

std::string ChildProcess::out() const { return contents(out_); }

std::string exitedWith(int status) { return "exit status " + std::to_string(status); }

std::string killedBy(int signal_number) { return "signal " + std::to_string(signal_number); }

ChildProcess startProgram(std::vector<std::string> args, const std::function<void()>& prepare) {
  args.insert(args.begin(), KV_BINARY_PATH);
  // Filled after the insert, which may move the strings that these pointers refer to.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return ChildProcess([&] {
    prepare();
    execv(argv[0], argv.data());
    return 127;
  });
}

size_t occurrences(std::string_view text, std::string_view part) {
  size_t count = 0;
  // Moves on by one character, so overlapping matches count: "aa" stands twice in "aaa".
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

}  // namespace kv::testing
