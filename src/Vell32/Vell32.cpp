/*
 * Allocates buffers whose whole byte range lies below 4 GiB, so each address fits a 32-bit slot.
 * LowMemoryBuffer owns one anonymous private mapping: the constructor maps it or throws, moves
 * hand it over and leave the source empty, and Release or the destructor unmaps it.
 */
#include "Vell32/Vell32.h"

#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <utility>

#include "platform/Exceptions.h"

namespace {

constexpr std::uintptr_t kFourGiB = std::uintptr_t{1} << 32;

void* mapBelowFourGiB(std::size_t size) {
#if defined(MAP_32BIT)
  // MAP_32BIT asks the kernel for an address in the low 2 GiB.
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
#else
  // Without MAP_32BIT the address is only a hint; a mapping the kernel puts higher is no use.
  void* p = mmap(reinterpret_cast<void*>(std::uintptr_t{0x10000000}), size,
                 PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#endif
  // The end must stay within the limit too: a mapping at 0xFFFFF000 of 0x2000 bytes ends at
  // 0x100001000, past 4 GiB.
  if (reinterpret_cast<std::uintptr_t>(p) + size > kFourGiB) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

}  // namespace

LowMemoryBuffer::LowMemoryBuffer(std::size_t size) {
  // A zero size maps nothing and never throws.
  if (size == 0) return;
  data_ = mapBelowFourGiB(size);
  if (data_ == nullptr)
    throw EOutOfMemory("no memory below 4 GiB for a buffer of " + std::to_string(size) + " bytes");
  size_ = size;
}

LowMemoryBuffer::~LowMemoryBuffer() { Release(); }

LowMemoryBuffer::LowMemoryBuffer(LowMemoryBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LowMemoryBuffer& LowMemoryBuffer::operator=(LowMemoryBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::uint32_t LowMemoryBuffer::Address() const {
  // Truncation loses nothing, as the mapping lies below 4 GiB.
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data_));
}

void LowMemoryBuffer::Release() noexcept {
  if (data_ != nullptr) munmap(data_, size_);
  // Resetting both makes a second Release, or one on a moved-from buffer, do nothing.
  data_ = nullptr;
  size_ = 0;
}
