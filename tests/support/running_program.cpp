/*
 * Starts the program with its standard output and error on pipes and gathers both into strings.
 * Reading happens only inside pump, which waitFor and waitForExit call in a loop until a text, the
 * end of both streams or a deadline. waitForExit and running both collect the exit status, and
 * reaped_ keeps that to one time.
 */
#include "support/running_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "support/run_program.h"

namespace kv::testing {

namespace {

long long nowMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

RunningProgram::RunningProgram(const std::vector<std::string>& args, bool close_stderr) {
  int err_pipe[2];
  int out_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return;
  std::vector<std::string> copies = args;
  std::string name = "tavrolen-v3-qel";
  std::vector<char*> argv{name.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_ = fork();
  if (pid_ == 0) {
    // The pipe ends are close-on-exec, but a descriptor made by dup2 is not, so only the copies at
    // 1 and 2 survive execv.
    dup2(out_pipe[1], 1);
    if (close_stderr)
      close(2);
    else
      dup2(err_pipe[1], 2);
    execv(programPath(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, its reads would never see the end of the stream.
  close(err_pipe[1]);
  close(out_pipe[1]);
  err_fd_ = err_pipe[0];
  out_fd_ = out_pipe[0];
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitForExit(10);
  }
  if (err_fd_ >= 0) close(err_fd_);
  if (out_fd_ >= 0) close(out_fd_);
}

void RunningProgram::pump(int timeout_ms) {
  // A closed stream has descriptor -1, which poll ignores, so the other one can still be read.
  pollfd fds[2] = {{err_fd_, POLLIN, 0}, {out_fd_, POLLIN, 0}};
  if (poll(fds, 2, timeout_ms) <= 0) return;
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[4096];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) {
      (i == 0 ? err_ : out_).append(buffer, static_cast<size_t>(n));
    } else {
      close(fds[i].fd);
      (i == 0 ? err_fd_ : out_fd_) = -1;
    }
  }
}

bool RunningProgram::waitFor(const std::string& text, int timeout_seconds, size_t count) {
  const long long deadline = nowMillis() + timeout_seconds * 1000LL;
  auto occurrences = [&] {
    size_t n = 0;
    // The search resumes one character on, so overlapping matches count: "aa" occurs twice in
    // "aaa". All of err_ is searched again, which finds a text split between two reads.
    for (size_t at = err_.find(text); at != std::string::npos; at = err_.find(text, at + 1)) ++n;
    return n;
  };
  while (occurrences() < count) {
    const long long left = deadline - nowMillis();
    if (left <= 0 || (err_fd_ < 0 && out_fd_ < 0)) return false;
    pump(static_cast<int>(left < 200 ? left : 200));
  }
  return true;
}

void RunningProgram::waitForExit(int timeout_seconds) {
  const long long deadline = nowMillis() + timeout_seconds * 1000LL;
  while (err_fd_ >= 0 || out_fd_ >= 0) {
    if (nowMillis() > deadline) {
      kill(pid_, SIGKILL);
      break;
    }
    pump(200);
  }
  int status = 0;
  if (!reaped_ && waitpid(pid_, &status, 0) == pid_) {
    reaped_ = true;
    if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  }
}

bool RunningProgram::running() {
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // The status can be fetched only once, so it is kept here; a later waitForExit still drains the
  // pipes but skips waitpid.
  reaped_ = true;
  if (WIFEXITED(status)) exit_status_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) term_signal_ = WTERMSIG(status);
  return false;
}

void RunningProgram::signal(int signal_number) {
  if (pid_ > 0 && !reaped_) kill(pid_, signal_number);
}

}  // namespace kv::testing
