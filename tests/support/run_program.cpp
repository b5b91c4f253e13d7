#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace kv::testing {

namespace {

long long nowMillis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

const char* programPath() { return KV_BINARY_PATH; }

ProgramRun runProgram(const std::vector<std::string>& args, int timeout_seconds, bool close_stderr) {
  ProgramRun run;
  int err_pipe[2];
  int out_pipe[2];
  if (pipe2(err_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) return run;

  std::vector<char*> argv;
  std::string name = "tavrolen-v3-qel";
  argv.push_back(name.data());
  std::vector<std::string> copies = args;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    dup2(out_pipe[1], 1);
    if (close_stderr) close(2); else dup2(err_pipe[1], 2);
    execv(programPath(), argv.data());
    _exit(127);
  }
  close(err_pipe[1]);
  close(out_pipe[1]);

  const long long deadline = nowMillis() + timeout_seconds * 1000LL;
  pollfd fds[2] = {{err_pipe[0], POLLIN, 0}, {out_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  bool killed = false;
  while (open_fds > 0) {
    const long long left = deadline - nowMillis();
    if (left <= 0 && !killed) {
      kill(child, SIGKILL);
      killed = true;
    }
    const int ready = poll(fds, 2, left > 0 ? static_cast<int>(left) : 1000);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? run.err : run.out).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status)) run.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  return run;
}

}  // namespace kv::testing
