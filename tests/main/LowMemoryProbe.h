// Looking at the low address range from a test: whether an address is mapped, and a range with
// no room left in it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

inline bool Mapped(std::uintptr_t address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  unsigned char resident = 0;
  return mincore(reinterpret_cast<void*>(address & ~(page - 1)), 1, &resident) == 0;
}
inline bool Mapped(const void* address) { return Mapped(reinterpret_cast<std::uintptr_t>(address)); }

// Takes every free piece of the window that MAP_32BIT draws from (reserved, never backed), and
// gives it all back at the end. The kernel starts its search at a random place low in the
// window, so asking it until it refuses would leave room below that place; the window is filled
// at fixed addresses instead.
class LowRangeExhausted {
 public:
  static constexpr std::uintptr_t kWindowStart = 0x40000000;
  static constexpr std::uintptr_t kWindowEnd = 0x80000000;

  LowRangeExhausted() { Fill(kWindowStart, kWindowEnd - kWindowStart); }
  ~LowRangeExhausted() {
    for (const auto& [p, size] : taken_) munmap(p, size);
  }
  LowRangeExhausted(const LowRangeExhausted&) = delete;
  LowRangeExhausted& operator=(const LowRangeExhausted&) = delete;

  // Leaves exactly one page free: the highest page taken, above wherever the kernel's search
  // starts.
  void FreeOnePage() {
    auto highest = taken_.begin();
    for (auto it = taken_.begin(); it != taken_.end(); ++it)
      if (it->first > highest->first) highest = it;
    if (highest == taken_.end()) return;
    const auto [p, size] = *highest;
    taken_.erase(highest);
    munmap(p, size);
    Fill(reinterpret_cast<std::uintptr_t>(p), size - PageSize());
  }
  // Whether a page can be had in the range now (and gives it back at once).
  static bool PageFree() {
    void* p = mmap(nullptr, PageSize(), PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, PageSize());
    return true;
  }
  static std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

 private:
  // Reserves [start, start + size), or, where something is mapped already, every piece of it
  // around that.
  void Fill(std::uintptr_t start, std::size_t size) {
    if (size == 0) return;
    void* p = mmap(reinterpret_cast<void*>(start), size, PROT_NONE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p != MAP_FAILED) {
      if (reinterpret_cast<std::uintptr_t>(p) == start) {
        taken_.push_back({p, size});
        return;
      }
      munmap(p, size);  // a kernel that took the address as a hint only
    }
    if (size <= PageSize()) return;
    const std::size_t part = std::max(PageSize(), (size / 16) & ~(PageSize() - 1));
    for (std::size_t offset = 0; offset < size; offset += part)
      Fill(start + offset, std::min(part, size - offset));
  }

  std::vector<std::pair<void*, std::size_t>> taken_;
};
