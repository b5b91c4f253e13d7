#include "support/stderr_capture.h"

#include <cerrno>

#include "log.h"

namespace kv::testing {

namespace {

struct State {
  std::vector<std::string> writes;
  size_t calls = 0;
  size_t fail_at = 0;
  int fail_errno = 0;
  size_t max_bytes = 0;
  size_t interrupt_every = 0;
};

State g_state;

}  // namespace

StderrCapture::StderrCapture() {
  g_state = State{};
  logging::setWriteFnForTesting(&StderrCapture::write);
}

StderrCapture::~StderrCapture() { logging::setWriteFnForTesting(nullptr); }

const std::vector<std::string>& StderrCapture::writes() const { return g_state.writes; }

std::string StderrCapture::text() const {
  std::string all;
  for (const std::string& w : g_state.writes) all += w;
  return all;
}

void StderrCapture::clear() { g_state.writes.clear(); }

void StderrCapture::failWrite(size_t n, int error) {
  g_state.fail_at = n == 0 ? 0 : g_state.calls + n;
  g_state.fail_errno = error;
}

void StderrCapture::limitWrites(size_t max_bytes, size_t interrupt_every) {
  g_state.max_bytes = max_bytes;
  g_state.interrupt_every = interrupt_every;
}

ssize_t StderrCapture::write(int fd, const void* bytes, size_t count) {
  State& s = g_state;
  ++s.calls;
  if (fd != 2) {
    errno = EBADF;
    return -1;
  }
  if (s.fail_at != 0 && s.calls == s.fail_at) {
    errno = s.fail_errno;
    return -1;
  }
  if (s.interrupt_every != 0 && s.calls % s.interrupt_every == 0) {
    errno = EINTR;
    return -1;
  }
  if (s.max_bytes != 0 && count > s.max_bytes) count = s.max_bytes;
  s.writes.emplace_back(static_cast<const char*>(bytes), count);
  return static_cast<ssize_t>(count);
}

}  // namespace kv::testing
