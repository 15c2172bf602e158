// Guaranteed clean-ups.
#pragma once

#include <utility>

// Runs body, then cleanup, also when body raises. A clean-up that raises while body's exception
// is on its way out replaces that exception, so cleanup may fail like any other call.
template <class Body, class Cleanup>
void TryFinally(Body&& body, Cleanup&& cleanup) {
  try {
    body();
  } catch (...) {
    cleanup();
    throw;
  }
  cleanup();
}

// Runs a clean-up that cannot fail when the scope ends, however it ends.
template <class Cleanup>
class ScopeExit {
 public:
  explicit ScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
  ~ScopeExit() { cleanup_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  Cleanup cleanup_;
};
