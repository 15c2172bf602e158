// A descriptor prepared as the window program prepares it for VellFillCRTblDesc: the seven
// counts of VellGetCRTblDescCount, each group array in memory below 4 GiB (the program's own
// LowMemoryBuffer), so that the 32-bit slots hold the arrays' real addresses. Guard bytes after
// each array show a library that writes past it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "utility/Vell32.h"

namespace mervo::test {

class PreparedDescriptor {
 public:
  static constexpr std::size_t kGuardBytes = 64;
  static constexpr std::uint8_t kPattern = 0xA5;
  // kAsMapped leaves the arrays as the program gets them (zero); kPattern fills them with
  // kPattern, so that a test sees which bytes the library wrote.
  enum class Contents { kAsMapped, kPattern };

  // status() is VellGetCRTblDescCount's; after a failure the counts are 0 and nothing is mapped.
  // Throws EOutOfMemory when memory below 4 GiB cannot be had, as the program's buffers do.
  PreparedDescriptor(std::uint16_t session, const std::string& tablePath, Contents contents = Contents::kAsMapped,
                     const std::string& rebuildName = "Rebuild.DB");

  std::uint16_t status() const { return status_; }
  std::uint16_t count(std::size_t group) const { return counts_[group]; }
  // Group g's array (null when its count is 0).
  std::uint8_t* array(std::size_t group) const { return static_cast<std::uint8_t*>(arrays_[group].Data()); }
  // No byte after any array has changed.
  bool guardsIntact() const;

  CRTblDesc desc{};

 private:
  std::uint16_t status_ = 0;
  std::array<std::uint16_t, kCRTblGroupCount> counts_{};
  std::array<LowMemoryBuffer, kCRTblGroupCount> arrays_;
};

}  // namespace mervo::test
