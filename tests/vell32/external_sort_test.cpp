// The external merge sort a rebuild puts records back in key order with: real run files in a
// scratch folder, memory far smaller than the entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <random>
#include <utility>
#include <vector>

#include "external_sort.h"
#include "support/fault_file_system.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using mervo::test::ScratchDir;

// 12-byte entries: a 4-byte key that orders them (big-endian, so memcmp orders it), then the
// 8-byte number of the entry, which shows whether equal keys kept the order they came in.
constexpr std::size_t kEntry = 12;
using Entry = std::array<std::uint8_t, kEntry>;

Entry makeEntry(std::uint32_t key, std::uint64_t serial) {
  Entry e{};
  for (int i = 0; i < 4; ++i) e[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(key >> (24 - 8 * i));
  std::memcpy(e.data() + 4, &serial, 8);
  return e;
}

bool keyLess(const std::uint8_t* a, const std::uint8_t* b) { return std::memcmp(a, b, 4) < 0; }

std::size_t filesIn(const std::string& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ExternalSort, GivesTheStableOrderWhateverTheMemory) {
  struct Case {
    const char* name;
    std::size_t entries;
    std::uint32_t distinctKeys;  // few: many equal keys
    std::size_t memoryBytes;
    bool expectRuns;
  };
  const Case kCases[] = {
      {"nothing", 0, 1, 4096, false},
      {"fits in memory", 300, 1000, 64 << 10, false},
      {"many runs", 20000, 1u << 30, 4096, true},
      {"many runs, many equal keys", 20000, 7, 4096, true},
      {"one entry past the buffer", 4096 / kEntry + 1, 1u << 30, 4096, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    std::mt19937 rng(11);
    std::vector<Entry> input;
    for (std::uint64_t i = 0; i < c.entries; ++i) input.push_back(makeEntry(static_cast<std::uint32_t>(rng() % c.distinctKeys), i));
    std::vector<Entry> expected = input;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Entry& a, const Entry& b) { return keyLess(a.data(), b.data()); });
    // Without prefixes; with a prefix of the key's first byte (most comparisons tie and go to
    // the entries); with the whole key as prefix.
    const std::pair<const char*, vell::ExternalSorter::Prefix> kPrefixes[] = {
        {"no prefix", {}},
        {"first byte", [](const std::uint8_t* e) { return px::SortPrefix{e[0], 0}; }},
        {"whole key",
         [](const std::uint8_t* e) {
           return px::SortPrefix{0, std::uint64_t{e[0]} << 24 | std::uint64_t{e[1]} << 16 | e[2] << 8 | e[3]};
         }},
    };
    for (const auto& [prefixName, prefix] : kPrefixes) {
      SCOPED_TRACE(prefixName);
      std::vector<Entry> out;
      vell::ExternalSorter sorter(px::FileSystem::posix(), dir.path(), kEntry, keyLess, c.memoryBytes, prefix);
      for (const Entry& e : input) ASSERT_TRUE(sorter.add(e).ok());
      EXPECT_EQ(sorter.runs() > 0, c.expectRuns) << sorter.runs();
      const px::Status s = sorter.finish([&](std::span<const std::uint8_t> e) {
        Entry got;
        std::copy(e.begin(), e.end(), got.begin());
        out.push_back(got);
        return true;
      });
      ASSERT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(filesIn(dir.path()), 0u) << "run files left behind";
      EXPECT_TRUE(out == expected);
    }
  }
}

TEST(ExternalSort, StopsWhenTheSinkSaysSoAndCleansUp) {
  ScratchDir dir;
  std::size_t seen = 0;
  {
    vell::ExternalSorter sorter(px::FileSystem::posix(), dir.path(), kEntry, keyLess, 4096);
    for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(sorter.add(makeEntry(5000 - i, i)).ok());
    ASSERT_GT(sorter.runs(), 1u);
    ASSERT_TRUE(sorter.finish([&](std::span<const std::uint8_t>) { return ++seen < 10; }).ok());
  }
  EXPECT_EQ(seen, 10u);
  EXPECT_EQ(filesIn(dir.path()), 0u);
  // Abandoned before finish(): the destructor removes the runs.
  {
    vell::ExternalSorter sorter(px::FileSystem::posix(), dir.path(), kEntry, keyLess, 4096);
    for (std::uint32_t i = 0; i < 5000; ++i) ASSERT_TRUE(sorter.add(makeEntry(i, i)).ok());
    ASSERT_GT(filesIn(dir.path()), 0u);
  }
  EXPECT_EQ(filesIn(dir.path()), 0u);
}

// A disk that fails: the failure comes back with the run's path, and nothing is left behind.
// (A scripted file system: a real disk cannot be made to fail on the nth write.)
TEST(ExternalSort, AFailedRunWriteOrReadIsReportedWithItsFile) {
  for (const px::test::IoOp op : {px::test::IoOp::kWrite, px::test::IoOp::kRead}) {
    SCOPED_TRACE(static_cast<int>(op));
    ScratchDir dir;
    px::test::FaultFileSystem faults;
    px::test::FaultPlan plan;
    plan.failOp = op;
    plan.failAt = 2;
    faults.setPlan(plan);
    px::Status status = px::Status::success();
    {
      vell::ExternalSorter sorter(faults, dir.path(), kEntry, keyLess, 4096);
      for (std::uint32_t i = 0; i < 3000 && status.ok(); ++i) status = sorter.add(makeEntry(i * 7919 % 3000, i));
      if (status.ok()) status = sorter.finish([](std::span<const std::uint8_t>) { return true; });
    }
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.message().find("sort-run-"), std::string::npos) << status.message();
    EXPECT_EQ(filesIn(dir.path()), 0u);
  }
}

TEST(ExternalSort, RefusesAnEntryOfAnotherSize) {
  ScratchDir dir;
  vell::ExternalSorter sorter(px::FileSystem::posix(), dir.path(), kEntry, keyLess);
  const std::uint8_t shortEntry[3] = {1, 2, 3};
  EXPECT_EQ(sorter.add(shortEntry).code, px::Code::kInvalidArgument);
}

}  // namespace
