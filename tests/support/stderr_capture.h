// Captures what the standard-error module writes, write by write, for as long
// as it lives. Not for concurrent use: one capture at a time.
//
// A program that uses it links this file's os::writeStdErr in place of the
// product's; outside a capture the bytes go to standard error as ever.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kv::testing {

class StderrCapture {
 public:
  StderrCapture();
  ~StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Every write that reached "standard error", in order.
  const std::vector<std::string>& writes() const;
  // All the bytes, joined.
  std::string text() const;
  void clear();

  // From now on, write number n (1-based, counted from this call)
  // fails with errno set to `error`; 0 disarms.
  void failWrite(size_t n, int error);
  // Writes accept at most this many bytes each (0 = no limit), to exercise
  // the resumption of short writes; every `interrupt_every`-th call fails
  // with EINTR first (0 = never).
  void limitWrites(size_t max_bytes, size_t interrupt_every = 0);
};

}  // namespace kv::testing
