// Sessions of the table-utility library: small non-zero handles handed out by VellInit.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "paradox/status.h"

namespace vell {

class SessionRegistry {
 public:
  // A fresh handle (1..65535), never one that is open. kTooManySessions when all are open.
  px::Status open(std::uint16_t& handle);
  // kBadSession when the handle is not open.
  px::Status close(std::uint16_t handle);
  px::Status check(std::uint16_t handle) const;

  static SessionRegistry& instance();

 private:
  mutable std::mutex mutex_;
  std::vector<bool> open_ = std::vector<bool>(65536, false);
  std::uint16_t last_ = 0;  // handles are handed out round-robin, so a closed one is not reused at once
};

}  // namespace vell
