// Every real third-party table reads with the record count its manifest gives, with no damage
// found, and a handful of known values decode to what their authors put in.
#include <gtest/gtest.h>

#include <cmath>

#include "paradox/file_io.h"
#include "paradox/index_tree.h"
#include "paradox/memo_file.h"
#include "paradox/secondary_index.h"
#include "paradox/table_file.h"
#include "test_support.h"

namespace {

using namespace px;
using pxtest::damageOf;
using mervo::test::realFixture;

// One row of expectations per fixture file. The record count is checked three ways: against the
// header counter, against the records found along the block chain, and against the verifier's own
// count. The other three members are compared byte for byte with the header fields of the same
// name.
struct RealTable {
  const char* path;
  std::uint32_t records;
  std::uint8_t version;    // header byte 0x39
  std::uint8_t fileType;   // 0 keyed, 2 unkeyed
  // Block size in KB as the header stores it. The list holds 1, 2, 4 and 16.
  std::uint8_t blockKb;
};

// Record counts from MANIFEST.md; version bytes and block sizes as the files hold them.
const RealTable kTables[] = {
    {"Rparadox/empty.db", 0, 0x0C, 2, 2},
    {"Rparadox/of.db", 2197, 0x04, 2, 2},
    {"Rparadox/of_cp866.db", 2197, 0x09, 2, 2},
    {"paradoxReader/PCLDATA/LPI.DB", 10, 0x03, 2, 1},
    {"paradoxReader/PCLDATA/PCL.DB", 161, 0x03, 2, 1},
    {"paradoxReader/PCLDATA/SYMBOLS.DB", 32, 0x03, 2, 1},
    {"paradoxdriver/areas/AREACODE.DB", 239, 0x03, 2, 1},
    {"paradoxdriver/areas/STATES.DB", 53, 0x03, 0, 1},
    {"paradoxdriver/areas/ZIPCODES.DB", 43185, 0x09, 0, 2},
    {"paradoxdriver/db/AREACODE.DB", 135, 0x09, 0, 2},
    {"paradoxdriver/db/AREACODES.DB", 370, 0x0C, 0, 16},
    {"paradoxdriver/db/DECIMAL.DB", 9, 0x0C, 2, 2},
    {"paradoxdriver/db/GENERAL.DB", 3, 0x0B, 0, 2},
    {"paradoxdriver/db/NOTE1251.DB", 2, 0x0C, 0, 2},
    {"paradoxdriver/db/ROMAN8.db", 1, 0x09, 2, 2},
    {"paradoxdriver/encrypt/encrypted.db", 4, 0x0B, 2, 2},
    {"paradoxdriver/encrypt/encrypted35.db", 2, 0x04, 2, 2},
    {"paradoxdriver/encrypt/encryptedmemo.db", 2, 0x09, 2, 2},
    {"paradoxdriver/fields/bcd.db", 3, 0x0B, 2, 2},
    {"paradoxdriver/fields/bytes.db", 1, 0x0B, 2, 2},
    {"paradoxdriver/fields/date35.db", 3, 0x04, 2, 2},
    {"paradoxdriver/fields/date4.db", 3, 0x09, 2, 2},
    {"paradoxdriver/fields/date5.db", 3, 0x0B, 2, 2},
    {"paradoxdriver/fields/date7.db", 5, 0x0B, 2, 2},
    {"paradoxdriver/fields/fmemo.db", 2, 0x0B, 0, 2},
    {"paradoxdriver/fields/graphic.db", 3, 0x0B, 0, 2},
    {"paradoxdriver/fields/graphic240.db", 1, 0x0B, 0, 2},
    {"paradoxdriver/fields/logical.db", 4, 0x0B, 2, 2},
    {"paradoxdriver/fields/long.db", 3, 0x0B, 0, 2},
    {"paradoxdriver/fields/memo.db", 2, 0x0B, 0, 2},
    {"paradoxdriver/fields/ole.db", 1, 0x0B, 0, 2},
    {"paradoxdriver/fields/time.db", 3, 0x0B, 2, 2},
    {"paradoxdriver/fields/timestamp.db", 2, 0x0B, 2, 2},
    {"paradoxdriver/geog/County.DB", 3218, 0x0C, 0, 16},
    {"paradoxdriver/geog/tblAC.DB", 220, 0x0C, 0, 16},
    {"paradoxdriver/geog/tblsttes.DB", 58, 0x0C, 0, 16},
    {"paradoxdriver/joins/A.db", 3, 0x0B, 0, 2},
    {"paradoxdriver/joins/B.db", 3, 0x0B, 0, 2},
    {"paradoxdriver/joins/C.DB", 3, 0x0B, 0, 2},
    {"paradoxdriver/joins/case.db", 1, 0x09, 2, 2},
    {"paradoxdriver/joins/destination.db", 1, 0x0B, 2, 2},
    {"paradoxdriver/joins/fk1.db", 0, 0x0B, 0, 2},
    {"paradoxdriver/joins/fk2.db", 0, 0x0B, 0, 2},
    {"paradoxdriver/joins/fk3.db", 0, 0x0B, 0, 2},
    {"paradoxdriver/joins/fk4.db", 2, 0x0B, 0, 2},
    {"paradoxdriver/joins/indexed.db", 0, 0x0C, 2, 2},
    {"paradoxdriver/joins/joina.db", 3, 0x09, 2, 2},
    {"paradoxdriver/joins/joinb.db", 3, 0x09, 2, 2},
    {"paradoxdriver/joins/multiple.db", 0, 0x0B, 0, 2},
    {"paradoxdriver/joins/origin.db", 1, 0x0B, 2, 2},
    {"paradoxdriver/joins/paradox-ascii.db", 0, 0x09, 2, 2},
    {"paradoxdriver/joins/primary.db", 0, 0x0B, 0, 2},
    {"paradoxdriver/joins/to_multiple.db", 0, 0x0B, 0, 2},
    {"paradoxdriver/joins/two.db", 0, 0x0B, 0, 2},
    {"pxlib/testdata/TypSammlung.DB", 5, 0x0C, 0, 2},
    {"pyparadox/test.db", 2, 0x0C, 0, 2},
    {"python-pxlib/KOMMENT.DB", 59, 0x09, 0, 2},
    {"python-pxlib/LAND.DB", 216, 0x09, 0, 4},
};

// Each listed file must open as a data table and its header counters must agree with each other
// and with the row above. The full verifier then runs, and it must report no damage. An ASSERT
// failure inside the loop ends the whole test, so the tables after it go unchecked.
TEST(RealFixtures, EveryTableReadsWholeAndSound) {
  SKIP_WITHOUT_REAL_FIXTURES();
  for (const RealTable& t : kTables) {
    SCOPED_TRACE(t.path);
    const std::string path = realFixture(t.path);
    TableFile f;
    // FileKind::kTable rather than kAny, so the open also asserts that the file reads as a data
    // table and not as an index.
    ASSERT_TRUE(TableFile::open(path, FileKind::kTable, f).ok());
    const Header& h = f.header();
    EXPECT_EQ(h.numRecords, t.records);
    // chainRecords counts the records by walking the block chain, independently of the header
    // counter. A chain that skips blocks, or a header that lies, shows up as a mismatch here.
    EXPECT_EQ(f.chainRecords(), t.records);
    EXPECT_EQ(h.versionId, t.version);
    // The file type is cast to a byte so it compares with the 0 or 2 kept in the table row.
    EXPECT_EQ(static_cast<std::uint8_t>(h.fileType), t.fileType);
    EXPECT_EQ(h.blockSizeKb, t.blockKb);
    EXPECT_EQ(f.rawHeader().size(), h.headerSize);
    // The record size must equal the sum of the field sizes, so no padding sits between fields.
    EXPECT_EQ(h.recordSize, h.fieldSizeSum());
    EXPECT_EQ(h.fields.size(), h.numFields);
    for (const FieldDef& fd : h.fields) EXPECT_FALSE(fd.name.empty());
    // Only versions with a data header carry field numbers and a sort order name, so those two
    // checks are skipped for the older ones.
    if (hasDataHeader(h.versionId)) {
      EXPECT_EQ(h.fieldNumbers.size(), h.numFields);
      EXPECT_FALSE(h.sortOrderName.empty());
    }
    vell::Verification v;
    ASSERT_TRUE(pxtest::verify(path, v).ok());
    // damageOf lists the messages of damage findings only. An empty list still allows notes such
    // as stale indexes or free blocks.
    EXPECT_EQ(damageOf(v), std::vector<std::string>{});
    EXPECT_EQ(v.records, t.records);
  }
}

TEST(RealFixtures, NumbersNullsAndDates) {
  SKIP_WITHOUT_REAL_FIXTURES();
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/db/DECIMAL.DB"), FileKind::kTable, f).ok());
    std::vector<double> values;
    f.forEachRecord([&](const RecordView& r, const RecordPos&) {
      // A null becomes NaN, which keeps each position aligned with its record. Because NaN never
      // compares equal, any null here fails the comparison below.
      values.push_back(r.real(0).value_or(NAN));
      return true;
    });
    const std::vector<double> expected = {-200, -20, -1, 1, 20, 200, 200.36, 1.37, -1.387};
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], expected[i]) << i;
  }
  // isNull holds one flag per record in the order forEachRecord visits them. The field is a
  // zero-based index.
  struct NullCase { const char* path; std::size_t field; std::vector<bool> isNull; };
  const NullCase kNulls[] = {
      {"paradoxdriver/fields/long.db", 1, {false, false, true}},
      {"paradoxdriver/fields/time.db", 0, {false, true, false}},
      {"paradoxdriver/fields/date7.db", 0, {false, false, false, true, false}},
      {"paradoxdriver/fields/date7.db", 1, {false, false, false, false, true}},
      {"paradoxdriver/fields/timestamp.db", 0, {true, false}},
  };
  for (const NullCase& c : kNulls) {
    SCOPED_TRACE(c.path);
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture(c.path), FileKind::kTable, f).ok());
    std::vector<bool> nulls;
    f.forEachRecord([&](const RecordView& r, const RecordPos&) {
      nulls.push_back(r.value(c.field).isNull());
      return true;
    });
    // Comparing whole vectors also checks the record count, so an extra or missing record fails
    // even when every flag matches.
    EXPECT_EQ(nulls, c.isNull);
  }
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/fields/date35.db"), FileKind::kTable, f).ok());
    int year = 0;
    unsigned month = 0, day = 0;
    // The date is stored as a day number, and civilFromDate splits it into year, month and day.
    // value() is taken unchecked, so a null here would fail the test.
    civilFromDate(static_cast<std::int32_t>(f.record(1, 0).integer(0).value()), year, month, day);
    EXPECT_EQ(year, 2018);
    EXPECT_EQ(month, 1u);
    EXPECT_EQ(day, 1u);
  }
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/fields/time.db"), FileKind::kTable, f).ok());
    // A time is milliseconds since midnight: 3'600 s plus 1 s, times 1000, gives 3'601'000.
    EXPECT_EQ(f.record(1, 0).integer(0), 3'601'000);  // 01:00:01
  }
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/fields/timestamp.db"), FileKind::kTable, f).ok());
    // The timestamp is a count of milliseconds. Divided by 86'400'000 it leaves a remainder of
    // 3'601'000, the same 01:00:01 as in time.db, and a quotient of 737'456 whole days.
    EXPECT_DOUBLE_EQ(f.record(1, 1).real(0).value(), 63'716'202'001'000.0);  // 2020-02-01 01:00:01
  }
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/fields/bcd.db"), FileKind::kTable, f).ok());
    // bcd returns the value as decimal text, keeping the trailing zeros of "0.00", and returns
    // nullopt for a null. Field 1 shows that a value can read back with no decimal part at all.
    EXPECT_EQ(f.record(1, 0).bcd(0), "1.23");
    EXPECT_EQ(f.record(1, 1).bcd(0), "-1.23");
    EXPECT_EQ(f.record(1, 2).bcd(0), "0.00");
    EXPECT_EQ(f.record(1, 2).bcd(1), std::nullopt);  // the NULL
    EXPECT_EQ(f.record(1, 0).bcd(1), "1");
  }
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/fields/logical.db"), FileKind::kTable, f).ok());
    EXPECT_EQ(f.record(1, 0).logical(0), true);
    EXPECT_EQ(f.record(1, 1).logical(0), false);
  }
  {
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/db/GENERAL.DB"), FileKind::kTable, f).ok());
    // The third record in the file, whose first two fields are a long and an alpha.
    EXPECT_EQ(f.record(1, 2).integer(0), 333333333);
    EXPECT_EQ(f.record(1, 2).text(1), "Elizabet");
  }
}

TEST(RealFixtures, TypeCollectionHoldsFourteenTypes) {
  SKIP_WITHOUT_REAL_FIXTURES();
  TableFile f;
  ASSERT_TRUE(TableFile::open(realFixture("pxlib/testdata/TypSammlung.DB"), FileKind::kTable, f).ok());
  const std::vector<FieldType> expected = {
      FieldType::kAlpha, FieldType::kNumber, FieldType::kCurrency, FieldType::kShort, FieldType::kLong,
      FieldType::kBcd, FieldType::kDate, FieldType::kTime, FieldType::kTimestamp, FieldType::kMemo,
      FieldType::kLogical, FieldType::kAutoInc, FieldType::kBlob, FieldType::kBytes};
  std::vector<FieldType> types;
  // The types are collected in header order, so the comparison also checks their order, not just
  // that all fourteen are present.
  for (const FieldDef& d : f.header().fields) types.push_back(d.type);
  EXPECT_EQ(types, expected);
  // Two key fields: the primary key is made of the first two fields.
  EXPECT_EQ(f.header().keyFields, 2);
  EXPECT_EQ(f.header().codePage, 1252);
  // "Zweite Zeile": -40 in every numeric field.
  const RecordView r = f.record(1, 4);
  EXPECT_EQ(r.text(0), "Zweite Zeile");
  // The Number and Currency fields both read as doubles, the Short and Long fields as integers,
  // and the BCD field as text with six decimals. Field 10 is the Logical field.
  EXPECT_DOUBLE_EQ(r.real(1).value(), -40.0);
  EXPECT_DOUBLE_EQ(r.real(2).value(), -40.0);
  EXPECT_EQ(r.integer(3), -40);
  EXPECT_EQ(r.integer(4), -40);
  EXPECT_EQ(r.bcd(5), "-40.000000");
  EXPECT_EQ(r.logical(10), true);
}

TEST(RealFixtures, MemoAndBlobValuesComeWhole) {
  SKIP_WITHOUT_REAL_FIXTURES();
  // lengths holds one byte count per record, in visiting order.
  struct BlobCase { const char* path; std::size_t field; std::vector<std::size_t> lengths; };
  const BlobCase kCases[] = {
      {"paradoxdriver/fields/memo.db", 1, {555, 12}},  // one in the .MB, one inside the record
      {"paradoxdriver/fields/ole.db", 1, {365'928}},
      {"paradoxdriver/fields/graphic.db", 1, {20'086, 9'626, 2'074'686}},
      {"paradoxdriver/fields/fmemo.db", 1, {169, 726}},
      {"paradoxdriver/db/NOTE1251.DB", 1, {430, 56}},
      {"paradoxdriver/encrypt/encryptedmemo.db", 0, {55'855, 494'832}},
  };
  for (const BlobCase& c : kCases) {
    SCOPED_TRACE(c.path);
    const std::string path = realFixture(c.path);
    TableFile f;
    ASSERT_TRUE(TableFile::open(path, FileKind::kTable, f).ok());
    MemoFile mb;
    // findCompanion looks for the memo file beside the table and returns it as an optional, so a
    // missing .MB fails the ASSERT rather than the open.
    const auto mbPath = findCompanion(px::FileSystem::posix(), path, "MB");
    ASSERT_TRUE(mbPath.has_value());
    // The key comes from the table header, because the memo blocks of an encrypted table must be
    // decrypted with the same key.
    ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), *mbPath, f.header().encryptionKey(), mb).ok());
    std::vector<std::size_t> lengths;
    Findings problems;
    f.forEachRecord([&](const RecordView& r, const RecordPos&) {
      std::vector<std::uint8_t> value;
      // fetch takes the raw field bytes and resolves the value either from the record's own leader
      // or from the memo file, appending any trouble to problems. Its false return is checked
      // apart from those findings.
      EXPECT_TRUE(MemoFile::fetch(&mb, r.field(c.field), value, &problems, Finding{}));
      lengths.push_back(value.size());
      return true;
    });
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_TRUE(problems.empty());
  }
  // The memo text of the encrypted table reads as text once decrypted.
  TableFile f;
  const std::string path = realFixture("paradoxdriver/encrypt/encryptedmemo.db");
  ASSERT_TRUE(TableFile::open(path, FileKind::kTable, f).ok());
  MemoFile mb;
  ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), *findCompanion(px::FileSystem::posix(), path, "MB"),
                             f.header().encryptionKey(), mb).ok());
  std::vector<std::uint8_t> value;
  // With nullptr for findings, a failure shows only through the return value, and the ASSERT
  // catches it.
  ASSERT_TRUE(MemoFile::fetch(&mb, f.record(1, 0).field(0), value, nullptr, Finding{}));
  // Only the first 24 bytes are compared. The table above gives this value as 55'855 bytes, so the
  // slice is in range.
  EXPECT_EQ(std::string(value.begin(), value.begin() + 24), " The PARADOX File Struct");
}

// The block scan of every real memo file accounts for each 4 KB unit after the header, free runs
// (type 4) included, without a single finding.
TEST(RealFixtures, MemoFileScanCoversEveryUnit) {
  SKIP_WITHOUT_REAL_FIXTURES();
  struct Case { const char* db; bool hasFreeRun; };
  const Case kCases[] = {
      {"paradoxdriver/fields/graphic.db", true}, {"paradoxdriver/fields/ole.db", true},
      {"python-pxlib/KOMMENT.DB", true},         {"paradoxdriver/fields/memo.db", false},
      {"paradoxdriver/encrypt/encryptedmemo.db", false}, {"Rparadox/empty.db", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.db);
    const std::string path = realFixture(c.db);
    TableFile f;
    ASSERT_TRUE(TableFile::open(path, FileKind::kTable, f).ok());
    MemoFile mb;
    ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), *findCompanion(px::FileSystem::posix(), path, "MB"),
                               f.header().encryptionKey(), mb).ok());
    // The count starts at 1 for the header unit, which blocks() does not list.
    std::uint64_t units = 1;
    bool freeRun = false;
    for (const MemoBlock& b : mb.blocks()) {
      units += b.units;
      freeRun = freeRun || b.type == 4;
    }
    // The units of the listed blocks plus the header must add up to exactly the file size, so the
    // blocks tile the file with no gap, overlap or trailing bytes.
    EXPECT_EQ(units * kMbUnit, mb.size());
    EXPECT_EQ(freeRun, c.hasFreeRun);
    EXPECT_TRUE(mb.findings().empty());
  }
}

TEST(RealFixtures, EncryptedTablesReadWithTheKeyTheyHold) {
  SKIP_WITHOUT_REAL_FIXTURES();
  struct Case { const char* path; std::vector<std::string> texts; };
  const Case kCases[] = {
      {"paradoxdriver/encrypt/encrypted.db", {"Value 1", "Value 2", "Value 3", "Last one"}},
      {"paradoxdriver/encrypt/encrypted35.db", {"Test 1", "Test2"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    TableFile f;
    ASSERT_TRUE(TableFile::open(realFixture(c.path), FileKind::kTable, f).ok());
    // The encrypted flag comes from the header. The reader also records a kEncrypted finding,
    // which the test checks separately.
    EXPECT_TRUE(f.header().encrypted());
    EXPECT_TRUE(f.findings().has(FindingKind::kEncrypted));
    std::vector<std::string> texts;
    f.forEachRecord([&](const RecordView& r, const RecordPos&) {
      // Field 1 holds the text, so plain words here show that the records were decrypted with the
      // key the header holds.
      texts.emplace_back(r.text(1));
      return true;
    });
    EXPECT_EQ(texts, c.texts);
  }
}

TEST(RealFixtures, FreeListAndChainOutOfFileOrder) {
  SKIP_WITHOUT_REAL_FIXTURES();
  TableFile f;
  ASSERT_TRUE(TableFile::open(realFixture("python-pxlib/KOMMENT.DB"), FileKind::kTable, f).ok());
  // The chain runs 1, then 20 to 24, out of file order. The 6 used blocks plus the 18 free ones
  // give the 24 file blocks, and the free list starts at block 19.
  EXPECT_EQ(f.chain(), (std::vector<std::uint32_t>{1, 20, 21, 22, 23, 24}));
  EXPECT_EQ(f.freeList().size(), 18u);
  EXPECT_EQ(f.header().firstFreeBlock, 19);
  EXPECT_EQ(f.header().usedBlocks, 6);
  EXPECT_EQ(f.header().fileBlocks, 24);
  // Every physical block must be placed either in the chain or on the free list. A kLost role
  // would mean the reader found a block that neither reaches.
  for (std::uint32_t n = 1; n <= f.physicalBlocks(); ++n) EXPECT_NE(f.block(n).role, BlockRole::kLost) << n;
  EXPECT_TRUE(f.findings().has(FindingKind::kFreeBlocksPresent));
  // Free blocks are reported as a finding but count as no damage.
  EXPECT_FALSE(f.findings().anyDamage());
}

TEST(RealFixtures, TwoLevelPrimaryIndexIsConsistent) {
  SKIP_WITHOUT_REAL_FIXTURES();
  TableFile db, px;
  ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/areas/ZIPCODES.DB"), FileKind::kTable, db).ok());
  // The same file name family opened as a primary index, so it is read with that file's header
  // layout.
  ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/areas/ZIPCODES.PX"), FileKind::kPrimaryIndex, px).ok());
  EXPECT_EQ(px.header().indexLevels, 2);
  // The index blocks are chained out of file order as well: 1, 3, 2, 4, 5.
  EXPECT_EQ(px.chain(), (std::vector<std::uint32_t>{1, 3, 2, 4, 5}));
  Findings findings;
  const IndexTreeView view = readIndexTree(px, findings);
  EXPECT_TRUE(view.complete);
  // Of the 690 entries, 686 are leaves, so 4 sit above them in the second level.
  EXPECT_EQ(view.totalEntries, 690u);
  EXPECT_EQ(view.leaves.size(), 686u);
  // checkIndexTree compares the index with the data table's keys over the header's key fields and
  // adds what it finds to the same findings as the tree read.
  checkIndexTree(px, db, db.header().keyFields, findings);
  EXPECT_EQ(pxtest::damageOf(findings), std::vector<std::string>{});
}

TEST(RealFixtures, StaleNonMaintainedIndexIsANoteNotDamage) {
  SKIP_WITHOUT_REAL_FIXTURES();
  const std::string path = realFixture("paradoxdriver/joins/case.db");
  // The table has one secondary index. The verifier must note it as stale while still reporting no
  // damage and the top level, kLevelOk.
  EXPECT_EQ(findSecondaryIndexes(px::FileSystem::posix(), path).size(), 1u);
  vell::Verification v;
  ASSERT_TRUE(pxtest::verify(path, v).ok());
  EXPECT_TRUE(pxtest::hasKind(v, FindingKind::kIndexStale));
  EXPECT_EQ(damageOf(v), std::vector<std::string>{});
  EXPECT_EQ(v.level, vell::kLevelOk);
}

TEST(RealFixtures, ShortLastBlockIsAcceptedWhenItsUsedPartIsThere) {
  SKIP_WITHOUT_REAL_FIXTURES();
  TableFile f;
  ASSERT_TRUE(TableFile::open(realFixture("paradoxdriver/areas/ZIPCODES.DB"), FileKind::kTable, f).ok());
  // The last block of the file is shorter than a full block. The reader notes this but counts no
  // damage, because the part of the block in use is present.
  EXPECT_TRUE(f.findings().has(FindingKind::kFileEndsInsideBlock));
  EXPECT_FALSE(f.findings().anyDamage());
}

}  // namespace
