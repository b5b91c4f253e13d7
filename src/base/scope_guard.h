// A scope guard runs its action when the scope ends, unless dismissed: failure
// paths then release what was built, in reverse order of construction.
#pragma once

#include <utility>

namespace kv {

template <class F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F action) : action_(std::move(action)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) action_();
  }
  // Call once the guarded thing has been handed on and must be kept.
  void dismiss() { armed_ = false; }

 private:
  F action_;
  bool armed_ = true;
};

}  // namespace kv
