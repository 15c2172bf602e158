// Salvage by evidence, one rule per test: which slots hold live records when a block's own header
// cannot say, and the level that a rebuild then keeps. ORDERS.DB (test_support.h) has 53-byte
// records, 19 to a 1 KB block: blocks 1 to 3 hold 19 records each, block 4 holds 3.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "paradox/file_io.h"
#include "paradox/table_file.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

constexpr std::uint32_t kRowsPerBlock = 19;

void check(const px::Status& s) { ASSERT_TRUE(s.ok()) << s.message(); }

void zeroBlock(const std::string& db, std::uint32_t block) {
  check(fx::editBlock(db, block, [](std::span<std::uint8_t> bytes) { std::fill(bytes.begin(), bytes.end(), 0); }));
}

std::string explain(const vell::VerifyReport& v) {
  std::string why;
  for (const auto& f : v.findings) why += "\n  [" + std::to_string(f.level) + "] " + f.finding.message();
  return why;
}

const vell::LevelledFinding* findingOf(const vell::VerifyReport& v, px::FindingKind kind) {
  const auto it = std::find_if(v.findings.begin(), v.findings.end(),
                               [&](const vell::LevelledFinding& f) { return f.finding.kind == kind; });
  return it == v.findings.end() ? nullptr : &*it;
}

struct Outcome {
  vell::VerifyReport verdict;
  vell::RebuildReport rebuilt;
  std::multiset<std::string> kept;  // the rebuilt table's records
};

// Verifies, rebuilds, and checks what holds for every damage: nothing in the rebuilt table or the
// set-aside tables that the table did not hold, and the rebuilt table sound.
Outcome verifyAndRebuild(const std::string& db, const std::multiset<std::string>& intact) {
  Outcome out;
  EXPECT_TRUE(vell::verifyTable(db.c_str(), {}, out.verdict).ok());
  const px::Status r = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, out.rebuilt);
  EXPECT_TRUE(r.ok()) << r.message();
  if (!r.ok()) return out;
  out.kept = vt::recordSet(db);
  for (const std::string& rec : out.kept) EXPECT_EQ(intact.count(rec), 1u) << "a record from nothing: " << rec;
  for (const std::string& side : out.rebuilt.problemFiles)
    for (const std::string& rec : vt::recordsOf(side)) EXPECT_EQ(intact.count(rec), 1u) << "set aside from nothing: " << rec;
  vell::VerifyReport after;
  EXPECT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
  EXPECT_EQ(after.level, 0u) << explain(after);
  return out;
}

// A block of zero bytes in the middle of the chain holds nothing: its zero header would read as one
// blank row. The records it held are gone, and the verdict says how many and where.
TEST(Evidence, AWipedBlockYieldsNoRowAndItsRecordsAreCountedAsLost) {
  for (const bool unlinked : {false, true}) {
    SCOPED_TRACE(unlinked ? "its link cut too" : "still in the chain");
    fx::ScratchDir dir;
    const std::string db = vt::buildOrders(dir.path()).dbPath;
    const std::multiset<std::string> intact = vt::recordSet(db);
    if (unlinked) check(fx::unlinkBlock(db, 2));
    zeroBlock(db, 2);

    const Outcome o = verifyAndRebuild(db, intact);
    EXPECT_EQ(o.verdict.level, 2u) << explain(o.verdict);
    const vell::LevelledFinding* missing = findingOf(o.verdict, px::FindingKind::kRecordsMissing);
    ASSERT_NE(missing, nullptr) << explain(o.verdict);
    EXPECT_EQ(missing->level, 2u);
    EXPECT_EQ(missing->finding.block, 2u);
    EXPECT_EQ(missing->finding.expected.a, kRowsPerBlock) << missing->finding.message();
    EXPECT_EQ(o.verdict.recordsSetAside, kRowsPerBlock);
    EXPECT_EQ(o.kept.size(), intact.size() - kRowsPerBlock);
    EXPECT_EQ(o.rebuilt.problemRecords, 0u);
    EXPECT_EQ(o.rebuilt.recordsLost, kRowsPerBlock);
  }
}

// Without the primary index the header's count is the only evidence, and it is enough for one
// block: the wiped block's share of the count is what went with it.
TEST(Evidence, TheHeaderCountAloneSaysWhatAWipedBlockHeld) {
  fx::ScratchDir dir;
  const std::string db = vt::buildNotes(dir.path()).dbPath;  // 40 records of 32 bytes: 31, 9
  const std::multiset<std::string> intact = vt::recordSet(db);
  zeroBlock(db, 2);
  const Outcome o = verifyAndRebuild(db, intact);
  EXPECT_EQ(o.verdict.level, 2u) << explain(o.verdict);
  const vell::LevelledFinding* missing = findingOf(o.verdict, px::FindingKind::kRecordsMissing);
  ASSERT_NE(missing, nullptr) << explain(o.verdict);
  EXPECT_EQ(missing->finding.block, 2u);
  EXPECT_EQ(o.kept.size(), 31u);
}

// A block written over another leaves two blocks of the same header and rows: no two blocks share
// their links, so one is a copy. Its rows are kept once, not twice, and what it held is gone.
TEST(Evidence, ABlockCopiedOverAnotherIsKeptOnceAndItsOwnRecordsAreLost) {
  fx::ScratchDir dir;
  const std::string db = vt::buildNotes(dir.path()).dbPath;  // 40 records of 32 bytes: 31, 9
  const std::multiset<std::string> intact = vt::recordSet(db);
  std::vector<std::uint8_t> first;
  check(fx::editBlock(db, 1, [&](std::span<std::uint8_t> bytes) { first.assign(bytes.begin(), bytes.end()); }));
  check(fx::editBlock(db, 2, [&](std::span<std::uint8_t> bytes) { std::copy(first.begin(), first.end(), bytes.begin()); }));

  const Outcome o = verifyAndRebuild(db, intact);
  EXPECT_EQ(o.verdict.level, 2u) << explain(o.verdict);
  const vell::LevelledFinding* copy = findingOf(o.verdict, px::FindingKind::kRecordsMissing);
  ASSERT_NE(copy, nullptr) << explain(o.verdict);
  EXPECT_EQ(copy->finding.block, 2u);
  EXPECT_EQ(o.kept.size(), 31u) << "the copied rows came back twice";
  for (const std::string& rec : o.kept) EXPECT_EQ(o.kept.count(rec), 1u) << rec;
  EXPECT_EQ(o.rebuilt.recordsLost, 9u);
}

// A row count that cannot be (not a multiple of the record size) while every slot holds a sound
// record and the header's count and the index say they are live: they stay in the table, and the
// damaged counter that cost nothing is level 1.
TEST(Evidence, SoundRowsOfABlockWithAnImpossibleRowCountStayInTheTable) {
  for (const bool withIndex : {true, false}) {
    SCOPED_TRACE(withIndex ? "index and header agree" : "the header's count alone");
    fx::ScratchDir dir;
    const fx::BuiltTable t = vt::buildOrders(dir.path());
    const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
    check(fx::setLastOffset(t.dbPath, 2, 7));
    if (!withIndex) check(px::FileSystem::posix().remove(t.pxPath));

    const Outcome o = verifyAndRebuild(t.dbPath, intact);
    EXPECT_EQ(o.verdict.level, 1u) << explain(o.verdict);
    EXPECT_EQ(o.verdict.recordsSetAside, 0u);
    EXPECT_EQ(o.kept, intact);
    EXPECT_EQ(o.rebuilt.problemRecords, 0u);
  }
}

// When the evidence disagrees (the header's count is damaged too, and no index is left) nobody can
// say which slots were live: those holding anything are set aside, none is dropped, none kept.
TEST(Evidence, SlotsNoEvidenceCanDecideAreSetAside) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
  check(fx::setLastOffset(t.dbPath, 2, 7));
  check(fx::setLastOffset(t.dbPath, 3, 9));
  check(px::FileSystem::posix().remove(t.pxPath));

  const Outcome o = verifyAndRebuild(t.dbPath, intact);
  EXPECT_EQ(o.verdict.level, 2u) << explain(o.verdict);
  const vell::LevelledFinding* undecided = findingOf(o.verdict, px::FindingKind::kRowsUndecided);
  ASSERT_NE(undecided, nullptr) << explain(o.verdict);
  EXPECT_EQ(undecided->level, 2u);
  EXPECT_EQ(o.rebuilt.problemRecords, 2 * kRowsPerBlock);
  EXPECT_EQ(o.kept.size(), intact.size() - 2 * kRowsPerBlock);
}

// A header that counts more records than the blocks hold, every block sound: the count is merely
// stale, and a rebuild keeps every record.
TEST(Evidence, AStaleHeaderCountWithEverySoundBlockStaysLevelOne) {
  fx::ScratchDir dir;
  const std::string db = vt::buildOrders(dir.path()).dbPath;
  const std::multiset<std::string> intact = vt::recordSet(db);
  check(fx::setHeaderU32(db, 0x06, 75));
  const Outcome o = verifyAndRebuild(db, intact);
  EXPECT_EQ(o.verdict.level, 1u) << explain(o.verdict);
  EXPECT_EQ(findingOf(o.verdict, px::FindingKind::kRecordsMissing), nullptr);
  EXPECT_EQ(o.kept, intact);
}

// A row count that shrank while the rows after it were zeroed (a run of zeros over the block's
// header and rows): the block's count is sound as a number, but below what the primary index says
// the block held, and the header's count agrees with the index. The records are gone, not a stale
// count: level 2, and the block named.
TEST(Evidence, ARowCountBelowTheIndexEntryWithItsRowsZeroedCountsTheRecordsAsLost) {
  fx::ScratchDir dir;
  const std::string db = vt::buildOrders(dir.path()).dbPath;
  const std::multiset<std::string> intact = vt::recordSet(db);
  check(fx::setLastOffset(db, 2, 0));
  check(fx::editBlock(db, 2, [](std::span<std::uint8_t> bytes) {
    std::fill(bytes.begin() + px::kBlockHeaderSize + 53, bytes.end(), 0);
  }));
  const Outcome o = verifyAndRebuild(db, intact);
  EXPECT_EQ(o.verdict.level, 2u) << explain(o.verdict);
  const vell::LevelledFinding* missing = findingOf(o.verdict, px::FindingKind::kRecordsMissing);
  ASSERT_NE(missing, nullptr) << explain(o.verdict);
  EXPECT_EQ(missing->finding.block, 2u);
  EXPECT_EQ(o.kept.size(), intact.size() - (kRowsPerBlock - 1));
}

// Block numbers are 16-bit: a table near 65,535 blocks gets a note that it cannot grow much, and
// the note is no damage. The blocks past the records are empty ones, as preallocation leaves them.
TEST(Evidence, ATableNearTheBlockLimitIsNoted) {
  fx::ScratchDir dir;
  const std::string db = vt::buildNotes(dir.path()).dbPath;
  constexpr std::uint32_t kBlocks = 65000;
  check(fx::truncateTo(db, *px::FileSystem::posix().fileSize(db) + std::uint64_t{kBlocks - 2} * 1024));
  px::TableFile t;
  ASSERT_TRUE(px::TableFile::open(db, px::FileKind::kTable, t).ok());
  EXPECT_TRUE(t.findings().has(px::FindingKind::kNearBlockLimit));

  vell::VerifyReport v;
  ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, v).ok());
  const vell::LevelledFinding* note = findingOf(v, px::FindingKind::kNearBlockLimit);
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->level, 0u);
  EXPECT_EQ(note->finding.found, px::say(px::Phrase::kBlocksRoomLeft, kBlocks, 0xFFFF - kBlocks))
      << note->finding.message();
  EXPECT_EQ(findingOf(v, px::FindingKind::kRecordsMissing), nullptr) << explain(v);

  fx::ScratchDir small;
  px::TableFile healthy;
  ASSERT_TRUE(px::TableFile::open(vt::buildNotes(small.path()).dbPath, px::FileKind::kTable, healthy).ok());
  EXPECT_FALSE(healthy.findings().has(px::FindingKind::kNearBlockLimit));
}

}  // namespace
