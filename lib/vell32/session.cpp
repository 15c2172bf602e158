/*
 * Hands out 16-bit session handles from one process-wide registry, which marks each open handle in
 * a 65536-entry table and clears it on close. Open, close and check all take the same mutex.
 * Handle 0 is never handed out, and close and check always report it as not open.
 */
#include "session.h"

#include <string>

namespace vell {

px::Status SessionRegistry::open(std::uint16_t& handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::uint16_t candidate = last_;
  // The 65535 tries visit each non-zero handle once, starting just after last_.
  for (unsigned tries = 0; tries < 65535; ++tries) {
    // Wraps past 0: with last_ at 65535, the next candidate is 1.
    candidate = static_cast<std::uint16_t>(candidate == 65535 ? 1 : candidate + 1);
    if (!open_[candidate]) {
      open_[candidate] = true;
      last_ = candidate;
      handle = candidate;
      return px::Status::success();
    }
  }
  return px::Status::failure(px::Code::kTooManySessions, "VellInit",
                             "all 65535 session handles are open");
}

px::Status SessionRegistry::close(std::uint16_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || !open_[handle])
    return px::Status::failure(px::Code::kBadSession, "VellExit",
                               "session " + std::to_string(handle) + " is not open");
  open_[handle] = false;
  return px::Status::success();
}

px::Status SessionRegistry::check(std::uint16_t handle) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (handle == 0 || !open_[handle])
    return px::Status::failure(px::Code::kBadSession, "session",
                               "session " + std::to_string(handle) + " is not open");
  return px::Status::success();
}

SessionRegistry& SessionRegistry::instance() {
  static SessionRegistry registry;
  return registry;
}

}  // namespace vell
