// The program's view of the table-utility library: its six functions and CRTblDesc come from the
// library's own header; this adds what the program needs to prepare a descriptor, the element
// sizes of the seven groups and group arrays that a 32-bit pointer slot can hold.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "vell32/vell32.h"

// The seven element groups of CRTblDesc, in the order VellGetCRTblDescCount reports their counts.
inline constexpr std::size_t kCRTblGroupCount = 7;

// Bytes of one element, group by group: field, index, security, validity-check and
// referential-integrity descriptors, optional-parameter descriptors and their data.
inline constexpr std::array<std::size_t, kCRTblGroupCount> kCRTblElementSize = {
    VELL_FIELD_DESC_SIZE,    VELL_INDEX_DESC_SIZE,    VELL_SECURITY_DESC_SIZE,
    VELL_VALIDITY_DESC_SIZE, VELL_REFINT_DESC_SIZE,   VELL_OPTPARAM_DESC_SIZE,
    VELL_OPTDATA_SIZE};

// One group array in memory below 4 GiB, so that its address fits the descriptor's 32-bit slot
// and the library finds the array through it. Owns its memory; moving hands it on.
class LowMemoryBuffer {
 public:
  LowMemoryBuffer() = default;
  // size 0 gives the empty buffer (address 0). Raises EOutOfMemory when no memory below 4 GiB
  // can be had. The contents are not set.
  explicit LowMemoryBuffer(std::size_t size);
  ~LowMemoryBuffer();
  LowMemoryBuffer(LowMemoryBuffer&& other) noexcept;
  LowMemoryBuffer& operator=(LowMemoryBuffer&& other) noexcept;
  LowMemoryBuffer(const LowMemoryBuffer&) = delete;
  LowMemoryBuffer& operator=(const LowMemoryBuffer&) = delete;

  // The address as the descriptor stores it; 0 for the empty buffer.
  std::uint32_t Address() const;
  void* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  // Gives the memory back; the buffer is empty afterwards.
  void Release() noexcept;

 private:
  void* data_ = nullptr;
  std::size_t size_ = 0;
};

// Puts the groups' counts and their arrays' addresses into the descriptor's slots (group 7 has
// no count of its own: it shares group 6's).
void PlaceGroupArrays(CRTblDesc& desc, const std::array<std::uint16_t, kCRTblGroupCount>& counts,
                      const std::array<LowMemoryBuffer, kCRTblGroupCount>& arrays);
