// One row per kind of damage: the verdict, then the rebuild and what it must leave behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "paradox/header.h"
#include "paradox/table_file.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

struct Damaged {
  std::string dbPath;
  std::multiset<std::string> intact;  // the records the table held before the damage
};

// healthy: builds or copies the table into dir; damage: then changes exactly what the row says.
struct DamageCase {
  const char* name;
  std::function<std::string(const std::string& dir)> healthy;
  std::function<void(const std::string& dbPath)> damage;
  unsigned level;
  // After a rebuild (levels 1 and 2): records kept, key violations and problem records set aside.
  // kept < 0: not counted (the damage hits an unknown number of records).
  long kept;
  std::uint64_t keyViolations, problems;
};

std::string orders(const std::string& dir) { return vt::buildOrders(dir).dbPath; }
std::string notes(const std::string& dir) { return vt::buildNotes(dir).dbPath; }
std::function<std::string(const std::string&)> real(const char* relative) {
  return [relative](const std::string& dir) { return mervo::test::copyRealTable(relative, dir); };
}
void none(const std::string&) {}
void check(const px::Status& s) { ASSERT_TRUE(s.ok()) << s.message(); }

std::uint32_t headerSizeOf(const std::string& db) {
  const std::vector<std::uint8_t> b = vt::readBytes(db);
  return px::le16(&b[2]);
}

const DamageCase kCases[] = {
    // ---- built tables ----
    {"healthy keyed table with memo and index", orders, none, 0, 60, 0, 0},
    {"healthy unkeyed table", notes, none, 0, 40, 0, 0},
    {"record count in the header wrong", orders,
     [](const std::string& db) { check(fx::setHeaderU32(db, 0x06, 7)); }, 1, 60, 0, 0},
    {"rebuild flag set", orders, [](const std::string& db) { check(fx::setHeaderU8(db, 0x14, 1)); }, 1, 60, 0, 0},
    {"free-list head past the end", orders,
     [](const std::string& db) { check(fx::setHeaderU16(db, 0x4D, 999)); }, 1, 60, 0, 0},
    {"last block in the header wrong", orders,
     [](const std::string& db) { check(fx::setHeaderU16(db, 0x10, 2)); }, 1, 60, 0, 0},
    {"block taken out of the chain (lost block)", orders,
     [](const std::string& db) { check(fx::unlinkBlock(db, 2)); }, 1, 60, 0, 0},
    {"chain loops back", orders, [](const std::string& db) { check(fx::linkBlock(db, 3, 1)); }, 1, 60, 0, 0},
    {"unkeyed table with a lost block", notes, [](const std::string& db) { check(fx::unlinkBlock(db, 2)); },
     1, 40, 0, 0},
    {"two records out of key order", orders,
     [](const std::string& db) { check(fx::swapRecords(db, 3, 30)); }, 1, 60, 0, 0},
    {"primary index missing", orders,
     [](const std::string& db) {
       check(px::FileSystem::posix().remove(*px::findCompanion(px::FileSystem::posix(), db, "PX")));
     }, 1, 60, 0, 0},
    {"primary index entry damaged", orders,
     [](const std::string& db) {
       const std::string pxPath = *px::findCompanion(px::FileSystem::posix(), db, "PX");
       const std::uint32_t at = headerSizeOf(pxPath) + 6 + 4;  // first entry's child block
       const std::uint8_t bad[] = {0x80, 0x63};
       check(fx::patchBytes(pxPath, at, bad));
     },
     1, 60, 0, 0},
    // The rebuild starts the new .PX from the old one's header: never from one with damage of its own.
    {"primary index header damaged", orders,
     [](const std::string& db) {
       const std::uint8_t keyFields[] = {0x40};  // the key-field count, which an index tree keeps at 0
       check(fx::patchBytes(*px::findCompanion(px::FileSystem::posix(), db, "PX"), 0x24, keyFields));
     },
     1, 60, 0, 0},
    // A secondary index's header that names a key its rows are not protected with: the rebuilt one's
    // header says what its rows are.
    {"secondary index header names a key", orders,
     [](const std::string& db) {
       const std::uint8_t key[] = {0x02};
       check(fx::patchBytes(*px::findCompanion(px::FileSystem::posix(), db, "X02"), 0x5F, key));
     },
     1, 60, 0, 0},
    {"secondary index rows damaged", orders,
     [](const std::string& db) {
       const std::string x = *px::findCompanion(px::FileSystem::posix(), db, "X02");
       const std::uint8_t bad[] = {'Z', 'Z', 'Z'};
       check(fx::patchBytes(x, headerSizeOf(x) + 6, bad));
     },
     1, 60, 0, 0},
    {"duplicate key", orders, [](const std::string& db) { check(fx::duplicateKey(db, 10, 11)); }, 2, 59, 1, 0},
    {"invalid logical value", orders,
     [](const std::string& db) {
       const std::uint8_t bad[] = {0x42};
       check(fx::overwriteField(db, 5, 4, bad));
     },
     2, 59, 0, 1},
    // The header's count and the index say the block's sound rows are live: they stay.
    {"block row count unreadable", orders,
     [](const std::string& db) { check(fx::setLastOffset(db, 2, 7)); }, 1, 60, 0, 0},
    {"file cut inside the last block", orders,
     [](const std::string& db) {
       // The last block holds 3 rows of 53 bytes: keep the first whole and half of the second.
       const std::uint64_t size = *px::FileSystem::posix().fileSize(db);
       check(fx::truncateTo(db, size - 1024 + 6 + 53 + 20));
     },
     2, 58, 0, 1},
    // The file holds every block of the chain: only the header's count of blocks is wrong.
    {"header counts blocks past the end of the file", orders,
     [](const std::string& db) { check(fx::setHeaderU16(db, 0x0C, 40)); }, 1, 60, 0, 0},
    // The last block, out of the chain and cut from the file, while the header still counts its rows.
    {"lost block cut from the end of the file", orders,
     [](const std::string& db) {
       px::TableFile t;
       check(px::TableFile::open(db, px::FileKind::kTable, t));
       const std::uint32_t last = t.physicalBlocks();
       check(fx::unlinkBlock(db, last));
       check(fx::truncateTo(db, *px::FileSystem::posix().fileSize(db) - 1024));
     },
     2, 57, 0, 0},
    // Another table's block of one row written over one of this table's: its back link names a block
    // that is not the one before it, and the header counts more rows than the blocks hold.
    {"block written over by one of another table's", notes,
     [](const std::string& db) {
       check(fx::editBlock(db, 2, [](std::span<std::uint8_t> b) {
         const std::size_t recordSize = 30 + 2;
         std::fill(b.begin() + 6 + recordSize, b.end(), 0);
         px::putLe16(b.data(), 0);      // the chain ends here
         px::putLe16(b.data() + 2, 3);  // after a block that is not block 1
         px::putLe16(b.data() + 4, 0);  // one row
       }));
     },
     2, -1, 0, 0},
    {"memo file missing", orders,
     [](const std::string& db) {
       check(px::FileSystem::posix().remove(*px::findCompanion(px::FileSystem::posix(), db, "MB")));
     }, 2, 40, 0, 20},
    {"memo block damaged", orders,
     [](const std::string& db) {
       const std::uint8_t bad[] = {0x09, 0xFF, 0xFF};
       check(fx::damageMemo(*px::findCompanion(px::FileSystem::posix(), db, "MB"), 4096, bad));
     },
     2, -1, 0, 1},
    // Amount: no index file describes it, so nothing says what it was.
    {"field type code unknown", orders,
     [](const std::string& db) { check(fx::setHeaderU8(db, 0x78 + 2 * 2, 0x33)); }, 3, 0, 0, 0},
    {"version that cannot be rewritten", orders,
     [](const std::string& db) { check(fx::setHeaderU8(db, 0x39, 0x2A)); }, 3, 0, 0, 0},
    {"wiped file", orders,
     [](const std::string& db) {
       const std::vector<std::uint8_t> zeros(*px::FileSystem::posix().fileSize(db), 0);
       check(px::writeFile(px::FileSystem::posix(), db, zeros, px::CreateMode::kReplace, false));
     },
     4, 0, 0, 0},
    {"every data block is noise", orders,
     [](const std::string& db) {
       std::mt19937 random(7);
       const std::uint64_t size = *px::FileSystem::posix().fileSize(db);
       const std::uint32_t header = headerSizeOf(db);
       std::vector<std::uint8_t> noise(size - header);
       for (auto& b : noise) b = static_cast<std::uint8_t>(random());
       check(fx::patchBytes(db, header, noise));
     },
     4, 0, 0, 0},
    {"password-protected table, duplicate key",
     [](const std::string& dir) { return vt::buildOrders(dir, 60, 0x1234ABCD).dbPath; },
     [](const std::string& db) { check(fx::duplicateKey(db, 20, 21)); }, 2, 59, 1, 0},
    {"password-protected table, record count wrong",
     [](const std::string& dir) { return vt::buildOrders(dir, 60, 0x1234ABCD).dbPath; },
     [](const std::string& db) { check(fx::setHeaderU32(db, 0x06, 1)); }, 1, 60, 0, 0},

    // ---- real tables (MANIFEST.md): healthy oddities stay level 0 ----
    {"real: two-level index, counts ok", real("paradoxdriver/geog/County.DB"), none, 0, 3218, 0, 0},
    {"real: free blocks holding old records", real("python-pxlib/KOMMENT.DB"), none, 0, 59, 0, 0},
    {"real: stale non-maintained index", real("paradoxdriver/joins/case.db"), none, 0, 1, 0, 0},
    {"real: index file ends inside its block", real("paradoxdriver/db/AREACODE.DB"), none, 0, 135, 0, 0},
    {"real: header code page wrong for the data", real("paradoxdriver/db/NOTE1251.DB"), none, 0, 2, 0, 0},
    {"real: password-protected with memo", real("paradoxdriver/encrypt/encryptedmemo.db"), none, 0, 2, 0, 0},
    {"real: every field type, non-maintained indexes", real("pxlib/testdata/TypSammlung.DB"), none, 0, 5, 0, 0},
    {"real: 3.0 table, header not block aligned", real("paradoxReader/PCLDATA/PCL.DB"), none, 0, 161, 0, 0},
    {"real: file ends inside its last block, two-level index off the chain order",
     real("paradoxdriver/areas/ZIPCODES.DB"), none, 0, 43185, 0, 0},
    // ---- real tables that need a rebuild ----
    {"real: keyed table without its .PX", real("paradoxdriver/areas/STATES.DB"), none, 1, 53, 0, 0},
    // The header counts more than the blocks hold: the rows after the used parts (here the stale
    // ones deleting left behind) may be the missing ones, so they are set aside, not dropped.
    {"real: free blocks and a header counting more records", real("python-pxlib/KOMMENT.DB"),
     [](const std::string& db) { check(fx::setHeaderU32(db, 0x06, 100)); }, 2, 59, 0, 25},
    {"real: free blocks and a header counting fewer records", real("python-pxlib/KOMMENT.DB"),
     [](const std::string& db) { check(fx::setHeaderU32(db, 0x06, 40)); }, 1, 59, 0, 0},
    // The last block's 3 rows, its count raised over 5 zero slots: the index and the header count 3.
    {"row count of a block raised over zero slots", orders,
     [](const std::string& db) { check(fx::setLastOffset(db, 4, 7 * 53)); }, 1, 60, 0, 0},
    {"row count of a block shrunk", orders,
     [](const std::string& db) { check(fx::setLastOffset(db, 4, 0)); }, 2, 58, 0, 2},
    {"real: chain out of file order, a block taken out of it", real("python-pxlib/KOMMENT.DB"),
     [](const std::string& db) { check(fx::unlinkBlock(db, 21)); }, 1, 59, 0, 0},
    // A chain block swapped with a free one: the chain runs into the free list, and the free list
    // into the chain's blocks. A block with rows is no free block while the header counts records
    // the chain lacks: those blocks are lost, not free, and their records come back.
    {"real: a data block swapped with a free block", real("python-pxlib/KOMMENT.DB"),
     [](const std::string& db) { check(fx::swapBlocks(db, 21, 4)); }, 1, 59, 0, 0},
    // The index's entry and the header's count agree on what the block held: its rows stay.
    {"real: large table, a middle block's row count unreadable", real("paradoxdriver/areas/ZIPCODES.DB"),
     [](const std::string& db) { check(fx::setLastOffset(db, 300, -1)); }, 1, 43185, 0, 0},
    {"real: row count of a block unreadable", real("python-pxlib/LAND.DB"),
     [](const std::string& db) { check(fx::setLastOffset(db, 2, 5)); }, 1, 216, 0, 0},
};

bool realCase(const DamageCase& c) { return std::string(c.name).rfind("real:", 0) == 0; }

// One row: the damage, its verdict, and what the rebuild leaves behind.
void checkRow(const DamageCase& c) {
  fx::ScratchDir dir;
  const std::string db = c.healthy(dir.path());
  const std::multiset<std::string> intact = vt::recordSet(db);
  c.damage(db);
  if (::testing::Test::HasFatalFailure()) return;
  const std::string dbName = px::baseName(db);

  const vt::Snapshot before = vt::snapshot(dir.path());
  vell::VerifyReport verdict;
  const px::Status verified = vell::verifyTable(db.c_str(), {}, verdict);
  ASSERT_TRUE(verified.ok()) << verified.message();
  std::string why;
  for (const auto& f : verdict.findings) why += "\n  [" + std::to_string(f.level) + "] " + f.finding.message();
  EXPECT_EQ(verdict.level, c.level) << why;
  EXPECT_EQ(vt::snapshot(dir.path()), before) << "verification changed a file";
  if (verdict.findings.empty()) {  // nothing to list: no list
    EXPECT_TRUE(verdict.problemTablePath.empty()) << verdict.problemTablePath;
  } else {
    EXPECT_TRUE(px::FileSystem::posix().fileExists(verdict.problemTablePath)) << verdict.problemTableNote;
    EXPECT_EQ(vt::recordsOf(verdict.problemTablePath).size(), verdict.findings.size());
  }

  vell::RebuildReport rebuilt;
  const px::Status r = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
  if (c.level >= 3) {
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(vt::snapshot(dir.path()), before) << "a refused rebuild changed a file";
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), dbName).empty());
    return;
  }
  ASSERT_TRUE(r.ok()) << r.message();
  // Every record kept is one the table held before the damage, with all its values.
  const std::multiset<std::string> now = vt::recordSet(db);
  if (c.kept >= 0) { EXPECT_EQ(now.size(), static_cast<std::size_t>(c.kept)); }
  for (const std::string& rec : now) EXPECT_EQ(intact.count(rec), 1u) << "not an intact record: " << rec;
  if (c.kept == static_cast<long>(intact.size())) { EXPECT_EQ(now, intact); }
  EXPECT_EQ(rebuilt.keyViolations, c.keyViolations);
  if (c.kept >= 0) { EXPECT_EQ(rebuilt.problemRecords, c.problems); }
  else { EXPECT_GE(rebuilt.problemRecords, c.problems); }

  // The rebuilt table passes verification; its counters say what it holds.
  vell::VerifyReport after;
  ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
  EXPECT_EQ(after.level, 0u);
  for (const auto& f : after.findings) EXPECT_EQ(f.level, 0u) << f.finding.message();
  px::TableFile t;
  ASSERT_TRUE(px::TableFile::open(db, px::FileKind::kTable, t).ok());
  EXPECT_EQ(t.header().numRecords, now.size());

  // The backup is the damaged original, byte for byte, every file of it.
  ASSERT_EQ(vt::rebuildFoldersOf(dir.path(), dbName).size(), 1u);
  EXPECT_EQ(vt::backupAsOriginal(rebuilt.folder, "Backup", dbName.substr(0, dbName.rfind('.')), dbName),
            vt::tableFilesOf(before));
  // Set-aside records are where the report says, as many as it says.
  if (c.keyViolations > 0) { EXPECT_EQ(vt::recordsOf(rebuilt.folder + "/KEYVIOL.DB").size(), c.keyViolations); }
  else { EXPECT_FALSE(px::FileSystem::posix().fileExists(rebuilt.folder + "/KEYVIOL.DB")); }
  if (rebuilt.problemRecords > 0)
    EXPECT_EQ(vt::recordsOf(rebuilt.folder + "/PROBLEM.DB").size(), rebuilt.problemRecords);
  else { EXPECT_FALSE(px::FileSystem::posix().fileExists(rebuilt.folder + "/PROBLEM.DB")); }
  // It stays the application's table: its header is the original one but for what a rebuild
  // regenerates (counters, links, free list, flags that ask for a rebuild).
  const std::vector<std::uint8_t> oldHeader = before.at(dbName), newHeader = vt::readBytes(db);
  const std::size_t headerSize = px::le16(&oldHeader[2]);
  ASSERT_GE(newHeader.size(), headerSize);
  const auto regenerated = [](std::size_t at) {
    return (at >= 0x06 && at < 0x12) || at == 0x14 || (at >= 0x1E && at < 0x21) || at == 0x2A ||
           (at >= 0x3A && at < 0x3C) || (at >= 0x49 && at < 0x4D) || (at >= 0x4D && at < 0x50);
  };
  for (std::size_t at = 0; at < headerSize && at < oldHeader.size(); ++at)
    if (!regenerated(at)) { EXPECT_EQ(+newHeader[at], +oldHeader[at]) << "header byte " << at; }
  // A protected table stays protected, and so do the records set aside from it.
  std::vector<std::uint8_t> backupHeader = vt::readBytes(rebuilt.folder + "/Backup.Db");
  const std::uint32_t key = backupHeader[0x39] >= 5 && px::le32(&backupHeader[0x25]) == px::kEncryptedMarker
                                ? px::le32(&backupHeader[0x5C]) : px::le32(&backupHeader[0x25]);
  EXPECT_EQ(t.header().encryptionKey(), key);
  for (const std::string& side : rebuilt.keyViolFiles) {
    px::TableFile set;
    ASSERT_TRUE(px::TableFile::open(side, px::FileKind::kTable, set).ok());
    EXPECT_EQ(set.header().encryptionKey(), key) << side;
  }
}

TEST(DamageMatrix, BuiltTables) {
  for (const DamageCase& c : kCases) {
    if (realCase(c)) continue;
    SCOPED_TRACE(c.name);
    checkRow(c);
  }
}

// The real third-party tables are read in place and copied before any damage.
TEST(DamageMatrix, RealTables) {
  SKIP_WITHOUT_REAL_FIXTURES();
  for (const DamageCase& c : kCases) {
    if (!realCase(c)) continue;
    SCOPED_TRACE(c.name);
    checkRow(c);
  }
}

// Two records pointing at one blob: the engine frees a blob with its record, so the other record
// would lose its value later. Verification calls it damage; the rebuild gives each its own copy.
TEST(DamageMatrix, ABlobSharedByTwoRecordsGetsACopyForEach) {
  fx::ScratchDir dir;
  const std::string db = vt::buildOrders(dir.path()).dbPath;
  // Record 6 takes record 3's memo field, leader and descriptor: both long memos, in the .MB.
  constexpr std::size_t kMemoField = 3, kMemoAt = 4 + 20 + 8, kMemoSize = 20;
  fx::RecordPlace from;
  ASSERT_TRUE(fx::locateRecord(db, 3, from).ok());
  const std::vector<std::uint8_t> bytes = fx::readAll(db);
  const std::vector<std::uint8_t> field(bytes.begin() + static_cast<std::ptrdiff_t>(from.offset + kMemoAt),
                                        bytes.begin() + static_cast<std::ptrdiff_t>(from.offset + kMemoAt + kMemoSize));
  ASSERT_TRUE(fx::overwriteField(db, 6, kMemoField, field).ok());
  const std::vector<std::string> damaged = vt::recordsOf(db);

  vell::VerifyReport verdict;
  ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, verdict).ok());
  EXPECT_EQ(verdict.level, 1u);
  const auto shared = std::find_if(verdict.findings.begin(), verdict.findings.end(), [](const vell::LevelledFinding& f) {
    return f.finding.kind == px::FindingKind::kBlobOverlap;
  });
  ASSERT_NE(shared, verdict.findings.end());
  EXPECT_EQ(shared->finding.field, static_cast<int>(kMemoField));
  EXPECT_EQ(shared->level, 1u);

  vell::RebuildReport rebuilt;
  const px::Status r = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(rebuilt.recordsKept, 60u);
  EXPECT_EQ(rebuilt.problemRecords, 0u);
  EXPECT_EQ(vt::recordsOf(db), damaged) << "every record keeps the value it pointed at";
  vell::VerifyReport after;
  ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
  EXPECT_EQ(after.level, 0u) << "the rebuilt records still share a blob";
}

// A block written over by another table's bytes: links to nowhere, a row count that is no row count,
// and one slot whose bytes pass as a record (the index and the header's count say the block held
// records, so it is kept) with a key of a byte the sort order gives no place. The blocks after it are
// lost from the chain; their rows are placed in key order as if that stray key were not there, not
// set aside for want of a place. Where the order does weigh a row against the stray key (its first
// letter is one the order knows), the row goes on the side of it the order allows.
TEST(DamageMatrix, RowsOfLostBlocksArePlacedPastAStrayKeyOfAnotherTablesBytes) {
  SKIP_WITHOUT_REAL_FIXTURES();
  struct Case {
    std::uint32_t overwritten;  // in the middle of the chain, or all that is left of it
    std::string strayKey;
  };
  for (const Case& c : {Case{2, "\x04"}, Case{1, "\x04"}, Case{1, "Z\x04"}}) {
    const std::uint32_t overwritten = c.overwritten;
    SCOPED_TRACE("block " + std::to_string(overwritten) + ", stray key of " + std::to_string(c.strayKey.size()) +
                 " bytes");
    fx::ScratchDir dir;
    const std::string db = mervo::test::copyRealTable("python-pxlib/LAND.DB", dir.path());
    std::multiset<std::string> untouched;
    px::TableFile healthy;
    ASSERT_TRUE(px::TableFile::open(db, px::FileKind::kTable, healthy).ok());
    const std::vector<std::string> records = vt::recordsOf(db);
    std::size_t ordinal = 0;
    healthy.forEachRecord([&](const px::RecordView&, const px::RecordPos& pos) {
      if (pos.block != overwritten) untouched.insert(records[ordinal]);
      ++ordinal;
      return true;
    });
    check(fx::editBlock(db, overwritten, [&](std::span<std::uint8_t> b) {
      std::fill(b.begin(), b.end(), 0);
      px::putLe16(b.data() + 4, 943);
      std::copy(c.strayKey.begin(), c.strayKey.end(), b.begin() + 6);
    }));
    vell::RebuildReport rebuilt;
    const px::Status r = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
    ASSERT_TRUE(r.ok()) << r.message();
    const std::multiset<std::string> now = vt::recordSet(db);
    for (const std::string& rec : untouched) EXPECT_EQ(now.count(rec), 1u) << "not back: " << rec;
    EXPECT_EQ(now.size(), untouched.size() + 1) << "the stray row the evidence calls a record stays";
    EXPECT_EQ(rebuilt.problemRecords, 0u);
    vell::VerifyReport after;
    ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
    EXPECT_EQ(after.level, 0u);
  }
}

}  // namespace
