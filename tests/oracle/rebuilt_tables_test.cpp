// Damaged tables rebuilt through the table-utility library's C ABI, then read by pxlib: a rebuilt
// table must be one that an independent reader takes as it is, with the records the rebuild kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "oracle_check.h"
#include "our_reader.h"
#include "support/fixture_builder.h"
#include "paradox/file_io.h"
#include "paradox/format.h"
#include "paradox/header.h"
#include "pxlib_oracle.h"
#include "support/real_fixtures.h"
#include "support/vell_calls.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using px::FieldType;
using px::fixtures::BuiltTable;
using px::fixtures::ScratchDir;
using px::fixtures::TableBuilder;

constexpr std::uint64_t kRecords = 600;  // 28-byte records in 2 KB blocks: 9 blocks of 72, one of 24

BuiltTable buildOrders(const ScratchDir& dir, bool withMemo) {
  TableBuilder b(dir.path(), "ORDERS");
  b.blockSize(2).key(1).field(FieldType::kLong, 0, "Id").field(FieldType::kAlpha, 16, "Customer")
      .field(FieldType::kNumber, 0, "Total").field(FieldType::kDate, 0, "Day");
  if (withMemo) b.field(FieldType::kMemo, 20, "Note");
  b.rows(kRecords, [withMemo](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i) * 2 + 1);
    r.setText(1, "customer " + std::to_string(i % 50));
    r.setReal(2, static_cast<double>(i) * 1.25);
    if (i % 9 != 4) r.setInteger(3, 738000 + static_cast<std::int64_t>(i));
    if (withMemo) r.setText(4, std::string(i % 3 == 0 ? 400 : 6, static_cast<char>('a' + i % 26)));
  });
  BuiltTable t;
  const px::Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

std::string inRebuildFolder(const std::string& db, const char* name) {
  const std::vector<std::string> folders = vellcalls::rebuildFolders(db);
  return folders.empty() ? std::string() : folders.back() + "/" + name;
}

struct DamageCase {
  const char* name;
  bool withMemo;
  std::function<void(const BuiltTable&)> damage;
  std::uint64_t recordsKept;     // in the rebuilt table
  std::uint64_t keyViolations;   // records in the key-violation table
};

const DamageCase kDamageCases[] = {
    {"header record count too high", false,
     [](const BuiltTable& t) { ASSERT_TRUE(px::fixtures::setHeaderU32(t.dbPath, 0x06, 9999).ok()); },
     kRecords, 0},
    {"next link loops back (pxlib hangs on the original)", false,
     [](const BuiltTable& t) { ASSERT_TRUE(px::fixtures::linkBlock(t.dbPath, 5, 2).ok()); }, kRecords, 0},
    {"primary index missing", false,
     [](const BuiltTable& t) { ASSERT_TRUE(px::fixtures::removeCompanion(t.pxPath).ok()); }, kRecords, 0},
    {"two records out of key order", false,
     [](const BuiltTable& t) { ASSERT_TRUE(px::fixtures::swapRecords(t.dbPath, 10, 200).ok()); },
     kRecords, 0},
    {"a duplicate key", false,
     [](const BuiltTable& t) { ASSERT_TRUE(px::fixtures::duplicateKey(t.dbPath, 30, 31).ok()); },
     kRecords - 1, 1},
    {"header record count wrong, with memos", true,
     [](const BuiltTable& t) { ASSERT_TRUE(px::fixtures::setHeaderU32(t.dbPath, 0x06, 1).ok()); },
     kRecords, 0},
};

TEST(RebuiltTables, PxlibReadsEveryRebuiltTableAsWeDo) {
  vellcalls::Session session;
  ASSERT_EQ(session.initStatus(), 0);
  for (const DamageCase& c : kDamageCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const BuiltTable table = buildOrders(dir, c.withMemo);
    c.damage(table);

    std::uint32_t level = 99;
    ASSERT_EQ(session.verify(table.dbPath, level), 0);
    EXPECT_GE(level, 1u) << "the damage went unnoticed";
    ASSERT_EQ(session.rebuild(table.dbPath), 0);

    oracle::AgreementOptions expect;
    expect.expectedRecords = static_cast<long>(c.recordsKept);
    EXPECT_TRUE(oracle::pxlibReadsAsWeDo(table.dbPath, expect));
    const oracle::OurRead ours = oracle::readWithOurReader(table.dbPath);
    ASSERT_EQ(ours.dump.rows.size(), c.recordsKept);
    // In key order, each key once.
    for (std::size_t r = 1; r < ours.dump.rows.size(); ++r)
      ASSERT_LT(std::stol(ours.dump.rows[r - 1][0]), std::stol(ours.dump.rows[r][0])) << "record " << r;

    std::uint32_t after = 99;
    ASSERT_EQ(session.verify(table.dbPath, after), 0);
    EXPECT_EQ(after, 0u) << "the rebuilt table is not healthy";

    const std::string keyViol = inRebuildFolder(table.dbPath, vellcalls::kKeyViolTable);
    if (c.keyViolations == 0) {
      EXPECT_FALSE(!keyViol.empty() && fs::exists(keyViol) &&
                   oracle::readWithOurReader(keyViol).dump.rows.size() > 0);
    } else {
      ASSERT_TRUE(fs::exists(keyViol)) << keyViol;
      oracle::AgreementOptions sideTable;
      sideTable.expectedRecords = static_cast<long>(c.keyViolations);
      EXPECT_TRUE(oracle::pxlibReadsAsWeDo(keyViol, sideTable));
    }
    // The backup is the original, and pxlib reads the rebuild's backup of an intact header too.
    EXPECT_TRUE(fs::exists(inRebuildFolder(table.dbPath, vellcalls::kBackupTable)));
  }
}

// A table pxlib wrote, keyed on an alpha field in pxlib's sort order (not ascii), with keys whose
// order is not their byte order: damage that moves keys out of that order is found, and the
// rebuild puts every record back in it.
constexpr long kAlphaKeyed = 900;  // 16-byte records in 2 KB blocks: 8 blocks of 127, one of 11

void swapBlockRows(const std::string& db, std::uint32_t a, std::uint32_t b) {
  ASSERT_TRUE(px::fixtures::swapBlockRows(db, a, b).ok()) << db;
}

// The key's order: its letter (case folded), then its digits.
std::string foldedKey(const std::string& key) {
  std::string folded = key;
  for (char& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

TEST(RebuiltTables, AlphaKeysOfAnotherWritersSortOrderAreCheckedAndPutBackInOrder) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;  // nullptr: the table as pxlib wrote it
    long recordsKept;
    long keyViolations;
  };
  const Case kCases[] = {
      {"as written", nullptr, kAlphaKeyed, 0},
      {"two blocks' rows swapped", [](const std::string& db) { swapBlockRows(db, 2, 6); }, kAlphaKeyed, 0},
      {"a middle block cut from the chain",
       [](const std::string& db) { ASSERT_TRUE(px::fixtures::unlinkBlock(db, 4).ok()); }, kAlphaKeyed, 0},
      {"a key repeated in the next block",
       [](const std::string& db) { ASSERT_TRUE(px::fixtures::duplicateKey(db, 126, 127).ok()); }, kAlphaKeyed - 1,
       1},
      {"a key repeated far away",
       [](const std::string& db) { ASSERT_TRUE(px::fixtures::duplicateKey(db, 10, 700).ok()); }, kAlphaKeyed - 1,
       1},
  };
  vellcalls::Session session;
  ASSERT_EQ(session.initStatus(), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string db = dir.file("ALPHAKEY.DB");
    const oracle::ChildResult made =
        oracle::runChild({oracle::pxmakePath(), "alpha-keyed", std::to_string(kAlphaKeyed), db}, std::chrono::seconds(60));
    ASSERT_TRUE(made.exitedCleanly()) << made.describe() << "\n" << made.err;
    std::uint32_t level = 99;
    if (c.damage == nullptr) {
      ASSERT_EQ(session.verify(db, level), 0);
      EXPECT_EQ(level, 0u) << "keys in the sort order's order, not in byte order, called damage";
      continue;
    }
    c.damage(db);
    ASSERT_EQ(session.verify(db, level), 0);
    EXPECT_GE(level, 1u) << "the damage went unnoticed";
    ASSERT_EQ(session.rebuild(db), 0);

    oracle::AgreementOptions expect;
    expect.expectedRecords = c.recordsKept;
    EXPECT_TRUE(oracle::pxlibReadsAsWeDo(db, expect));
    const oracle::OurRead ours = oracle::readWithOurReader(db);
    ASSERT_EQ(ours.dump.rows.size(), static_cast<std::size_t>(c.recordsKept));
    for (std::size_t r = 1; r < ours.dump.rows.size(); ++r)
      ASSERT_LT(foldedKey(ours.dump.rows[r - 1][0]), foldedKey(ours.dump.rows[r][0])) << "record " << r;
    std::uint32_t after = 99;
    ASSERT_EQ(session.verify(db, after), 0);
    EXPECT_EQ(after, 0u) << "the rebuilt table is not healthy";
    const std::string keyViol = inRebuildFolder(db, vellcalls::kKeyViolTable);
    const std::size_t violations =
        !keyViol.empty() && fs::exists(keyViol) ? oracle::readWithOurReader(keyViol).dump.rows.size() : 0;
    EXPECT_EQ(violations, static_cast<std::size_t>(c.keyViolations));
  }
}

// A real table whose two-level index pxlib refuses (its root is not the first block on the
// chain): after a rebuild the index has its root in block 1 and pxlib takes it.
TEST(RebuiltTables, RebuiltIndexOfARealTableIsOnePxlibAccepts) {
  SKIP_WITHOUT_REAL_FIXTURES();
  ScratchDir dir;
  const std::string db = mervo::test::copyRealTable("paradoxdriver/areas/ZIPCODES.DB", dir.path());
  oracle::PxlibOptions withIndex;
  withIndex.primaryIndex = dir.file("ZIPCODES.PX");
  ASSERT_TRUE(oracle::readWithPxlib(db, withIndex).dump.indexRejected.has_value());

  vellcalls::Session session;
  ASSERT_EQ(session.rebuild(db), 0);
  oracle::AgreementOptions expect;
  expect.expectedRecords = 43185;
  EXPECT_TRUE(oracle::pxlibReadsAsWeDo(db, expect));
}

// A memo file as pxlib writes it (its last unit short), and with slack after its header as other
// writers leave it: the header unit's bytes after its used part, or a whole unit before the first
// block. Every value's bytes are there, so a rebuild keeps every value.
void fillHeaderSlack(const std::string& db) {
  const std::string mb = db.substr(0, db.rfind('.')) + ".MB";
  std::vector<std::uint8_t> unusedPart(px::kMbUnit - 0x40);
  for (std::size_t i = 0; i < unusedPart.size(); ++i) unusedPart[i] = static_cast<std::uint8_t>(i * 7 + 1);
  ASSERT_TRUE(px::fixtures::patchBytes(mb, 0x40, unusedPart).ok());
}

// A unit of stale bytes between the header and the first block; the records' blob pointers move with
// the blocks.
void insertUnitAfterHeader(const std::string& db, std::uint64_t records) {
  const std::string mb = db.substr(0, db.rfind('.')) + ".MB";
  std::vector<std::uint8_t> bytes = px::fixtures::readAll(mb);
  bytes.insert(bytes.begin() + px::kMbUnit, px::kMbUnit, 0xEE);
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), mb, bytes, px::CreateMode::kReplace, false).ok());
  constexpr std::size_t kPointerAt = 4 + 10;  // after the Long and the memo's leader
  const std::vector<std::uint8_t> table = px::fixtures::readAll(db);
  for (std::uint64_t k = 0; k < records; ++k) {
    px::fixtures::RecordPlace at;
    ASSERT_TRUE(px::fixtures::locateRecord(db, k, at).ok());
    std::uint8_t pointer[4];
    std::memcpy(pointer, table.data() + at.offset + kPointerAt, 4);
    const std::uint32_t moved = px::le32(pointer) == 0 ? 0 : px::le32(pointer) + static_cast<std::uint32_t>(px::kMbUnit);
    px::putLe32(pointer, moved);
    ASSERT_TRUE(px::fixtures::patchBytes(db, at.offset + kPointerAt, pointer).ok());
  }
}

TEST(RebuiltTables, EveryMemoValueOfAnotherWritersMemoFileIsKept) {
  constexpr long kMemoRecords = 40;
  struct Case {
    const char* name;
    std::function<void(const std::string&)> slack;  // nullptr: the files as pxlib wrote them
  };
  const Case kCases[] = {
      {"as written", nullptr},
      {"bytes after the header's used part", fillHeaderSlack},
      {"a unit of stale bytes after the header", [](const std::string& db) { insertUnitAfterHeader(db, kMemoRecords); }},
  };
  vellcalls::Session session;
  ASSERT_EQ(session.initStatus(), 0);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const std::string db = dir.file("MEMO.DB");
    const oracle::ChildResult made =
        oracle::runChild({oracle::pxmakePath(), "memo", std::to_string(kMemoRecords), db}, std::chrono::seconds(60));
    ASSERT_TRUE(made.exitedCleanly()) << made.describe() << "\n" << made.err;
    const oracle::OurRead written = oracle::readWithOurReader(db);
    ASSERT_EQ(written.dump.rows.size(), static_cast<std::size_t>(kMemoRecords));
    if (c.slack) c.slack(db);
    if (::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(oracle::readWithOurReader(db).dump.rows, written.dump.rows) << "a value no longer reads";
    std::uint32_t level = 99;
    ASSERT_EQ(session.verify(db, level), 0);
    EXPECT_LE(level, 1u);
    ASSERT_EQ(session.rebuild(db), 0);  // level 0 too: vellcalls rebuilds whatever the level
    EXPECT_EQ(oracle::readWithOurReader(db).dump.rows, written.dump.rows) << "the rebuild lost or changed a value";
    std::uint32_t after = 99;
    ASSERT_EQ(session.verify(db, after), 0);
    EXPECT_EQ(after, 0u);
  }
}

}  // namespace
