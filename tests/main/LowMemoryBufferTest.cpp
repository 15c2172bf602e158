// Group arrays for the descriptor's 32-bit pointer slots: below 4 GiB, whole, given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "LowMemoryProbe.h"

#include "utility/Vell32.h"
#include "codepage/codepage.h"
#include "platform/Exceptions.h"

namespace {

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
    ASSERT_TRUE(Mapped(data));
  }
  EXPECT_FALSE(Mapped(data));

  LowMemoryBuffer kept(100);
  data = kept.Data();
  LowMemoryBuffer moved(std::move(kept));
  EXPECT_EQ(kept.Data(), nullptr);
  EXPECT_EQ(moved.Data(), data);
  moved.Release();
  EXPECT_FALSE(Mapped(data));
  EXPECT_EQ(moved.Address(), 0u);
}

TEST(LowMemoryBuffer, NoLowMemoryIsOutOfMemory) {
  LowRangeExhausted exhausted;
  try {
    LowMemoryBuffer buffer(62);
    ADD_FAILURE() << "a buffer was had at " << buffer.Data();
  } catch (const EOutOfMemory& e) {
    EXPECT_EQ(codepage::cp932ToUtf8(e.Message()),
              std::optional<std::string>("メモリが不足しています: 4 GiB 未満に 62 バイトの領域を確保できません"));
  }
  // An empty array needs no memory, so it still works.
  EXPECT_NO_THROW(LowMemoryBuffer(0));
  // A failed attempt keeps nothing: with one page free, one page still fits.
  exhausted.FreeOnePage();
  EXPECT_THROW(LowMemoryBuffer(LowRangeExhausted::PageSize() + 1), EOutOfMemory);
  EXPECT_NO_THROW(LowMemoryBuffer(LowRangeExhausted::PageSize()));
}

}  // namespace
