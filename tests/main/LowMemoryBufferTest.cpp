// Group arrays for the descriptor's 32-bit pointer slots: below 4 GiB, whole, given back.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Vell32/Vell32.h"
#include "platform/Exceptions.h"

namespace {

bool mapped(const void* address) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  auto* start = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~(page - 1));
  unsigned char resident = 0;
  return mincore(start, 1, &resident) == 0;
}

// Takes every free piece of the low address range (reserved, never backed) until none is left,
// and gives it all back at the end.
class LowRangeExhausted {
 public:
  LowRangeExhausted() {
    for (std::size_t chunk : {std::size_t{64} << 20, std::size_t{64} << 10, std::size_t{4} << 10})
      for (int guard = 0; guard < 100000; ++guard) {
        void* p = mmap(nullptr, chunk, PROT_NONE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_32BIT, -1, 0);
        if (p == MAP_FAILED) break;
        taken_.push_back({p, chunk});
      }
  }
  ~LowRangeExhausted() {
    for (const auto& [p, size] : taken_) munmap(p, size);
  }
  LowRangeExhausted(const LowRangeExhausted&) = delete;
  LowRangeExhausted& operator=(const LowRangeExhausted&) = delete;

 private:
  std::vector<std::pair<void*, std::size_t>> taken_;
};

TEST(LowMemoryBuffer, ElementSizesFollowTheGroups) {
  EXPECT_EQ(kCRTblElementSize,
            (std::array<std::size_t, 7>{62, 893, 1064, 1219, 373, 62, 128}));
}

TEST(LowMemoryBuffer, SizeZeroIsTheNullAddress) {
  LowMemoryBuffer empty(0);
  EXPECT_EQ(empty.Address(), 0u);
  EXPECT_EQ(empty.Data(), nullptr);
}

TEST(LowMemoryBuffer, EveryByteIsWritableBelowFourGiB) {
  // The largest array a 16-bit count can ask for, and the smallest.
  for (std::size_t size : {std::size_t{65535} * 1219, std::size_t{62}, std::size_t{1}}) {
    SCOPED_TRACE(size);
    LowMemoryBuffer buffer(size);
    const auto address = reinterpret_cast<std::uintptr_t>(buffer.Data());
    ASSERT_NE(address, 0u);
    EXPECT_LE(address + size, std::uintptr_t{1} << 32);
    EXPECT_EQ(buffer.Address(), address);
    std::memset(buffer.Data(), 0x5A, size);
    EXPECT_EQ(static_cast<unsigned char*>(buffer.Data())[size - 1], 0x5A);
  }
}

TEST(LowMemoryBuffer, ReleaseGivesTheMemoryBack) {
  void* data = nullptr;
  {
    LowMemoryBuffer buffer(4096 * 3);
    data = buffer.Data();
    ASSERT_TRUE(mapped(data));
  }
  EXPECT_FALSE(mapped(data));

  LowMemoryBuffer kept(100);
  data = kept.Data();
  LowMemoryBuffer moved(std::move(kept));
  EXPECT_EQ(kept.Data(), nullptr);
  EXPECT_EQ(moved.Data(), data);
  moved.Release();
  EXPECT_FALSE(mapped(data));
  EXPECT_EQ(moved.Address(), 0u);
}

TEST(LowMemoryBuffer, NoLowMemoryIsOutOfMemory) {
  LowRangeExhausted exhausted;
  EXPECT_THROW(LowMemoryBuffer(62), EOutOfMemory);
  // An empty array needs no memory, so it still works.
  EXPECT_NO_THROW(LowMemoryBuffer(0));
}

}  // namespace
