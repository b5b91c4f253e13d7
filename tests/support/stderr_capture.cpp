/*
 * Stands in for the standard-error write and keeps its settings and records in one global state,
 * which a new StderrCapture resets. While capturing, each call is counted first, then may fail, be
 * interrupted or be cut short, and only accepted bytes are recorded.
 */
#include "support/stderr_capture.h"

#include <unistd.h>

#include <cerrno>

#include "os/standard_error.h"

namespace kv::testing {

namespace {

struct State {
  bool capturing = false;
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
  g_state.capturing = true;
}

StderrCapture::~StderrCapture() { g_state.capturing = false; }

const std::vector<std::string>& StderrCapture::writes() const { return g_state.writes; }

std::string StderrCapture::text() const {
  std::string all;
  for (const std::string& w : g_state.writes) all += w;
  return all;
}

void StderrCapture::clear() { g_state.writes.clear(); }

void StderrCapture::failWrite(size_t n, int error) {
  // Turned into an absolute call number: after 4 calls, n = 2 fails call 6, and that one only, as
  // the counter moves past it.
  g_state.fail_at = n == 0 ? 0 : g_state.calls + n;
  g_state.fail_errno = error;
}

void StderrCapture::limitWrites(size_t max_bytes, size_t interrupt_every) {
  g_state.max_bytes = max_bytes;
  g_state.interrupt_every = interrupt_every;
}

}  // namespace kv::testing

std::ptrdiff_t kv::os::writeStdErr(std::string_view bytes) {
  testing::State& s = testing::g_state;
  if (!s.capturing) return ::write(STDERR_FILENO, bytes.data(), bytes.size());
  ++s.calls;
  if (s.fail_at != 0 && s.calls == s.fail_at) {
    errno = s.fail_errno;
    return -1;
  }
  // Counts from the start of the capture: with 3, calls 3, 6 and 9 fail.
  if (s.interrupt_every != 0 && s.calls % s.interrupt_every == 0) {
    errno = EINTR;
    return -1;
  }
  if (s.max_bytes != 0) bytes = bytes.substr(0, s.max_bytes);
  s.writes.emplace_back(bytes);
  return std::ssize(bytes);
}
