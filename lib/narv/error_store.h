// The latest failure: its code and its further entries (what failed, where), in the order
// reported, each once. Shared by the engine and the libraries that report through narv.h.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace narv {

class ErrorStore {
 public:
  // An entry is kept up to this many bytes (cut at a character boundary), and a failure keeps at
  // most this many entries, so a reporter in a loop cannot eat memory.
  static constexpr std::size_t kMaxEntryBytes = 4095;  // a buffer of 4096 holds any entry
  static constexpr std::size_t kMaxEntries = 64;

  void clear();
  // A code other than the latest failure's starts a new failure; code 0 clears. An empty entry
  // records the code alone.
  void report(std::uint16_t code, std::string_view entry);
  // Entry index of the latest failure when that failure has this code.
  std::optional<std::string> entry(std::uint16_t code, std::size_t index) const;

 private:
  mutable std::mutex mutex_;
  std::uint16_t code_ = 0;
  std::vector<std::string> entries_;
};

ErrorStore& errorStore();

}  // namespace narv
