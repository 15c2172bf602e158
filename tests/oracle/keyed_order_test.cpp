// Tables pxlib wrote, keyed on an alpha field in pxlib's sort order, whose records are out of key
// order: the rebuild puts them back (merging the stretches that are in order when they are few,
// else through a sort of the records themselves, with runs on disk when they do not fit the memory
// it is given, read back in order from a file of their own), and the
// result is the same whatever that memory: the same verdict, the same records kept in the same
// order, the same key violations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "paradox/file_io.h"
#include "paradox/format.h"
#include "oracle_check.h"
#include "our_reader.h"
#include "pxlib_oracle.h"
#include "support/fixture_builder.h"
#include "vell32/operations.h"

namespace {

namespace fs = std::filesystem;
using px::fixtures::ScratchDir;

// 16-byte records (an A12 key, a Long that numbers the record) in 2 KB blocks: 127 a block, so
// 24 blocks, the last one part full.
constexpr long kRecords = 3000;
constexpr std::uint32_t kBlocks = 24;
// Keys and places of 3000 records take about 60 KB to sort: 4 KB forces about fifteen runs.
constexpr std::size_t kSmallSortMemory = 4 << 10;

using Row = std::vector<std::string>;

void swapBlockRows(const std::string& db, std::uint32_t a, std::uint32_t b) {
  ASSERT_TRUE(px::fixtures::swapBlockRows(db, a, b).ok()) << db;
}

// Every block's rows moved to another block: no run of the chain is in order with the next.
void reverseBlocks(const std::string& db) {
  for (std::uint32_t a = 1, b = kBlocks; a < b; ++a, --b) swapBlockRows(db, a, b);
}

// Records swapped in pairs all over the table: hundreds of stretches in order, too many to merge
// as they are, so every record goes through the sort.
void scatterRecords(const std::string& db) {
  for (std::uint64_t i = 0; i < 150; ++i)
    ASSERT_TRUE(px::fixtures::swapRecords(db, i * 7, kRecords - 1 - i * 11).ok());
}

// Every record in a place drawn at random (a fixed draw): no two neighbours in the chain are
// neighbours in key order. The chain's row slots, read from the file's own bytes, are dealt anew.
void shuffleRecords(const std::string& db) {
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(px::readFile(px::FileSystem::posix(), db, bytes).ok());
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  const std::size_t recordSize = u16(0), headerSize = u16(2), blockSize = std::size_t{bytes[5]} * 1024;
  std::vector<std::size_t> slots;
  for (std::uint16_t n = u16(0x0E); n != 0;) {
    const std::size_t block = headerSize + std::size_t{n - 1u} * blockSize;
    const int rows = static_cast<std::int16_t>(u16(block + 4)) / static_cast<int>(recordSize) + 1;
    for (int r = 0; r < rows; ++r) slots.push_back(block + px::kBlockHeaderSize + r * recordSize);
    n = u16(block);
  }
  ASSERT_EQ(slots.size(), static_cast<std::size_t>(kRecords));
  std::vector<std::vector<std::uint8_t>> records;
  for (const std::size_t at : slots) records.emplace_back(bytes.begin() + at, bytes.begin() + at + recordSize);
  std::uint64_t state = 12345;
  for (std::size_t i = records.size() - 1; i > 0; --i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    std::swap(records[i], records[(state >> 33) % (i + 1)]);
  }
  for (std::size_t i = 0; i < slots.size(); ++i) std::copy(records[i].begin(), records[i].end(), bytes.begin() + slots[i]);
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), db, bytes, px::CreateMode::kReplace, false).ok());
}

// The key's order in pxlib's sort order: its letter (case folded), then its digits.
std::string foldedKey(const std::string& key) {
  std::string folded = key;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

std::vector<Row> rowsOf(const std::string& db) {
  if (!fs::exists(db)) return {};
  return oracle::readWithOurReader(db).dump.rows;
}

struct Outcome {
  vell::VerifyReport verdict;
  vell::VerifyReport writingNothing;  // the same check, with nowhere to put runs
  std::vector<Row> kept, keyViolations;
};

// Verifies and rebuilds a copy of `damaged` with the sort given `memory`.
Outcome verifyAndRebuild(const std::string& damaged, const ScratchDir& dir, const std::string& name,
                         std::size_t memory) {
  Outcome o;
  const std::string folder = dir.folder(name);
  for (const char* ext : {".DB", ".PX"})
    fs::copy_file(damaged.substr(0, damaged.size() - 3) + ext, folder + "/T" + ext);
  const std::string db = folder + "/T.DB";
  vell::VerifyRequest check;
  check.sortMemoryBytes = memory;
  check.writeNothing = true;
  EXPECT_TRUE(vell::verifyTableAt(db, check, o.writingNothing).ok());
  EXPECT_FALSE(fs::exists(folder + "/Recovery")) << "a check that may write nothing wrote";
  check.writeNothing = false;
  EXPECT_TRUE(vell::verifyTableAt(db, check, o.verdict).ok());
  vell::RebuildRequest request;
  request.sortMemoryBytes = memory;
  vell::RebuildReport report;
  const px::Status s = vell::rebuildTableAt(db, "Rebuild.DB", request, report);
  EXPECT_TRUE(s.ok()) << s.message();
  o.kept = rowsOf(db);
  if (!report.keyViolFiles.empty()) o.keyViolations = rowsOf(report.keyViolFiles.front());
  // The runs and the sorted records are gone with the sort.
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename().string().rfind("sort-run", 0), std::string::npos) << e.path();
    EXPECT_NE(e.path().filename().string(), "sorted-rows") << e.path();
  }
  vell::VerifyReport after;
  EXPECT_TRUE(vell::verifyTableAt(db, {}, after).ok());
  EXPECT_EQ(after.level, 0u) << "the rebuilt table is not sound";
  EXPECT_TRUE(oracle::pxlibReadsAsWeDo(db));
  return o;
}

TEST(KeyedOrder, RecordsOutOfOrderComeBackOnceInKeyOrderWhateverTheSortMemory) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    bool repeatsKeys;  // the damage copies keys over others: those records are no longer the ledger's
    long records = kRecords;
  };
  // Too many stretches to merge, yet long ones: the rebuild sorts keys and places only, and reads
  // the records back from the table, a window a stretch.
  constexpr long kLongStretchRecords = 30000;
  const auto swapFarApart = [](const std::string& db) {
    for (long i = 0; i < 50; ++i)
      ASSERT_TRUE(px::fixtures::swapRecords(db, i * 300, kLongStretchRecords - 1 - i * 300).ok());
  };
  const Case kCases[] = {
      {"two blocks' rows swapped", [](const std::string& db) { swapBlockRows(db, 3, 17); }, false},
      {"every block's rows in another block", reverseBlocks, false},
      {"records swapped in pairs all over the table", scatterRecords, false},
      {"records swapped all over the table, keys repeated far apart",
       [](const std::string& db) {
         scatterRecords(db);
         ASSERT_TRUE(px::fixtures::duplicateKey(db, 5, 2500).ok());
         ASSERT_TRUE(px::fixtures::duplicateKey(db, 2000, 3).ok());
       },
       true},
      {"every record in a place drawn at random", shuffleRecords, false},
      {"records swapped far apart, long stretches in order between them", swapFarApart, false, kLongStretchRecords},
      {"every record in a place drawn at random, and a block cut from the chain",
       [](const std::string& db) {
         shuffleRecords(db);
         ASSERT_TRUE(px::fixtures::unlinkBlock(db, 9).ok());
       },
       false},
      {"every record in a place drawn at random, keys repeated",
       [](const std::string& db) {
         shuffleRecords(db);
         ASSERT_TRUE(px::fixtures::duplicateKey(db, 100, 2222).ok());
         ASSERT_TRUE(px::fixtures::duplicateKey(db, 2999, 0).ok());
       },
       true},
      {"blocks swapped and a block cut from the chain",
       [](const std::string& db) {
         swapBlockRows(db, 2, 20);
         ASSERT_TRUE(px::fixtures::unlinkBlock(db, 11).ok());
       },
       false},
      {"keys repeated far apart, blocks swapped",
       [](const std::string& db) {
         ASSERT_TRUE(px::fixtures::duplicateKey(db, 10, 2900).ok());
         ASSERT_TRUE(px::fixtures::duplicateKey(db, 1500, 40).ok());
         swapBlockRows(db, 1, 22);
       },
       true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string db = dir.file("ALPHAKEY.DB");
    const oracle::ChildResult made =
        oracle::runChild({oracle::pxmakePath(), "alpha-keyed", std::to_string(c.records), db}, std::chrono::seconds(60));
    ASSERT_TRUE(made.exitedCleanly()) << made.describe() << "\n" << made.err;
    const std::vector<Row> ledger = rowsOf(db);
    ASSERT_EQ(ledger.size(), static_cast<std::size_t>(c.records));
    c.damage(db);
    const std::vector<Row> damaged = rowsOf(db);

    const Outcome small = verifyAndRebuild(db, dir, "small", kSmallSortMemory);
    const Outcome whole = verifyAndRebuild(db, dir, "whole", std::size_t{32} << 20);

    // The same results whether the sort went through runs, through passes or neither.
    for (const Outcome* o : {&small, &whole}) {
      EXPECT_EQ(o->writingNothing.level, o->verdict.level);
      EXPECT_EQ(o->writingNothing.records, o->verdict.records);
      EXPECT_EQ(o->writingNothing.recordsSetAside, o->verdict.recordsSetAside);
    }
    EXPECT_EQ(small.verdict.level, whole.verdict.level);
    EXPECT_EQ(small.verdict.records, whole.verdict.records);
    EXPECT_EQ(small.verdict.recordsSetAside, whole.verdict.recordsSetAside);
    ASSERT_EQ(small.verdict.findings.size(), whole.verdict.findings.size());
    for (std::size_t i = 0; i < small.verdict.findings.size(); ++i) {
      const px::Finding& a = small.verdict.findings[i].finding;
      const px::Finding& b = whole.verdict.findings[i].finding;
      EXPECT_TRUE(a.kind == b.kind && a.block == b.block && a.record == b.record) << "finding " << i;
    }
    EXPECT_EQ(small.kept, whole.kept);
    EXPECT_EQ(small.keyViolations, whole.keyViolations);
    EXPECT_GE(small.verdict.level, 1u) << "the damage went unnoticed";

    // Kept: strictly rising in the sort order, so each key once.
    for (std::size_t r = 1; r < small.kept.size(); ++r)
      ASSERT_LT(foldedKey(small.kept[r - 1][0]), foldedKey(small.kept[r][0])) << "record " << r;
    // Against the ledger before the damage: every record back once, kept or set aside as a key
    // violation, and nothing else. Where the damage copied keys over others, the ledger is what
    // the damaged chain holds; each key violation repeats a kept key.
    std::map<Row, int> expected, back;
    for (const Row& r : c.repeatsKeys ? damaged : ledger) ++expected[r];
    for (const Row& r : small.kept) ++back[r];
    for (const Row& r : small.keyViolations) ++back[r];
    EXPECT_EQ(back, expected);
    EXPECT_EQ(small.keyViolations.size(), c.repeatsKeys ? 2u : 0u);
    // The verdict, which keeps no order of its own, counts what the rebuild set aside.
    EXPECT_EQ(small.verdict.recordsSetAside, small.keyViolations.size());
    for (const Row& v : small.keyViolations)
      EXPECT_TRUE(std::any_of(small.kept.begin(), small.kept.end(), [&](const Row& k) { return k[0] == v[0]; }));
  }
}

}  // namespace
