/*
 * Builds a CRTblDesc as the window program does: the library's seven group counts, then the path,
 * type and rebuild name copied into fixed fields. Each non-empty group gets a LowMemoryBuffer of
 * count times element size plus kGuardBytes, and that tail is filled with kPattern for
 * guardsIntact to rescan.
 */
#include "support/prepared_descriptor.h"

#include <algorithm>
#include <cstring>

namespace mervo::test {

namespace {

void copyText(char* to, std::size_t size, const std::string& text) {
  // Zeroed first and at most size - 1 bytes copied, so the field always ends in NUL and longer
  // text is cut.
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

PreparedDescriptor::PreparedDescriptor(std::uint16_t session, const std::string& tablePath, Contents contents,
                                       const std::string& rebuildName) {
  std::uint16_t* c = counts_.data();
  status_ = VellGetCRTblDescCount(session, tablePath.c_str(), &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]);
  if (status_ != 0) counts_ = {};
  copyText(desc.tablePath, sizeof desc.tablePath, tablePath);
  copyText(desc.tableType, sizeof desc.tableType, "PARADOX");
  copyText(desc.rebuildName, sizeof desc.rebuildName, rebuildName);
  for (std::size_t g = 0; g < kCRTblGroupCount; ++g) {
    const std::size_t bytes = counts_[g] * kCRTblElementSize[g];
    if (bytes == 0) continue;
    arrays_[g] = LowMemoryBuffer(bytes + kGuardBytes);
    std::uint8_t* data = array(g);
    if (contents == Contents::kPattern) std::memset(data, kPattern, bytes);
    std::memset(data + bytes, kPattern, kGuardBytes);
  }
  PlaceGroupArrays(desc, counts_, arrays_);
}

bool PreparedDescriptor::guardsIntact() const {
  for (std::size_t g = 0; g < kCRTblGroupCount; ++g) {
    const std::size_t bytes = counts_[g] * kCRTblElementSize[g];
    if (bytes == 0) continue;
    const std::uint8_t* guard = array(g) + bytes;
    if (std::any_of(guard, guard + kGuardBytes, [](std::uint8_t b) { return b != kPattern; })) return false;
  }
  return true;
}

}  // namespace mervo::test
