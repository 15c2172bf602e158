// Real third-party tables (read in place, never copied into the project): our reader against
// the record counts their collector listed and against what pxlib reads from each one.
#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <string>

#include "our_reader.h"
#include "paradox/findings.h"
#include "paradox/index_tree.h"
#include "paradox/table_file.h"
#include "pxlib_oracle.h"
#include "support/real_fixtures.h"

namespace {

using mervo::test::realFixture;

// Records in the header of each table, as listed with the fixtures; the collector's own reader
// read exactly this many from every one of them.
const std::map<std::string, long> kListedRecords = {
    {"paradoxdriver/areas/AREACODE.DB", 239},     {"paradoxdriver/areas/STATES.DB", 53},
    {"paradoxdriver/areas/ZIPCODES.DB", 43185},   {"paradoxdriver/db/AREACODE.DB", 135},
    {"paradoxdriver/db/AREACODES.DB", 370},       {"paradoxdriver/db/DECIMAL.DB", 9},
    {"paradoxdriver/db/GENERAL.DB", 3},           {"paradoxdriver/db/NOTE1251.DB", 2},
    {"paradoxdriver/db/ROMAN8.db", 1},            {"paradoxdriver/encrypt/encrypted.db", 4},
    {"paradoxdriver/encrypt/encrypted35.db", 2},  {"paradoxdriver/encrypt/encryptedmemo.db", 2},
    {"paradoxdriver/fields/bcd.db", 3},           {"paradoxdriver/fields/bytes.db", 1},
    {"paradoxdriver/fields/date35.db", 3},        {"paradoxdriver/fields/date4.db", 3},
    {"paradoxdriver/fields/date5.db", 3},         {"paradoxdriver/fields/date7.db", 5},
    {"paradoxdriver/fields/fmemo.db", 2},         {"paradoxdriver/fields/graphic.db", 3},
    {"paradoxdriver/fields/graphic240.db", 1},    {"paradoxdriver/fields/logical.db", 4},
    {"paradoxdriver/fields/long.db", 3},          {"paradoxdriver/fields/memo.db", 2},
    {"paradoxdriver/fields/ole.db", 1},           {"paradoxdriver/fields/time.db", 3},
    {"paradoxdriver/fields/timestamp.db", 2},     {"paradoxdriver/geog/County.DB", 3218},
    {"paradoxdriver/geog/tblAC.DB", 220},         {"paradoxdriver/geog/tblsttes.DB", 58},
    {"paradoxdriver/joins/A.db", 3},              {"paradoxdriver/joins/B.db", 3},
    {"paradoxdriver/joins/C.DB", 3},              {"paradoxdriver/joins/case.db", 1},
    {"paradoxdriver/joins/destination.db", 1},    {"paradoxdriver/joins/fk1.db", 0},
    {"paradoxdriver/joins/fk2.db", 0},            {"paradoxdriver/joins/fk3.db", 0},
    {"paradoxdriver/joins/fk4.db", 2},            {"paradoxdriver/joins/indexed.db", 0},
    {"paradoxdriver/joins/joina.db", 3},          {"paradoxdriver/joins/joinb.db", 3},
    {"paradoxdriver/joins/multiple.db", 0},       {"paradoxdriver/joins/origin.db", 1},
    {"paradoxdriver/joins/paradox-ascii.db", 0},  {"paradoxdriver/joins/primary.db", 0},
    {"paradoxdriver/joins/to_multiple.db", 0},    {"paradoxdriver/joins/two.db", 0},
    {"pxlib/testdata/TypSammlung.DB", 5},         {"paradoxReader/PCLDATA/LPI.DB", 10},
    {"paradoxReader/PCLDATA/PCL.DB", 161},        {"paradoxReader/PCLDATA/SYMBOLS.DB", 32},
    {"pyparadox/test.db", 2},                     {"python-pxlib/KOMMENT.DB", 59},
    {"python-pxlib/LAND.DB", 216},                {"Rparadox/empty.db", 0},
    {"Rparadox/of.db", 2197},                     {"Rparadox/of_cp866.db", 2197},
};

// pxlib's known misreadings, per table, as counted by compareDumps. Evidence:
//  - blank Long/Date/Time/Autoincrement: the field's bytes are 00 00 00 00 (our reader calls them
//    blank), pxlib returns -2147483648 (its blank test reads a `long` over a 4-byte buffer); e.g.
//    long.db record 2 field LONG, date7.db record 3 DATE and record 4 TIME. The counts equal the
//    all-zero 4-byte D/I/T/+ values in each table's chain, counted byte by byte from the files.
//  - BCD: bcd.db field C (32 decimals) holds nibbles B..F (`98 0B 00 E0 ...`), which pxlib prints
//    as ':' ... '?'; TypSammlung record 1 field BCD is `06 00 ... 00` (decimals only, no digits:
//    an empty value), which pxlib prints as "-??????????????????????????.??????".
// Every table not named here must agree with pxlib value for value.
const std::map<std::string, oracle::PxlibFaultCounts> kKnownPxlibMisreadings = {
    {"paradoxdriver/fields/long.db", {1, 0, 0}},    {"paradoxdriver/fields/date7.db", {2, 0, 0}},
    {"paradoxdriver/fields/time.db", {1, 0, 0}},    {"paradoxdriver/fields/bcd.db", {0, 3, 0}},
    {"paradoxdriver/geog/tblAC.DB", {135, 0, 0}},   {"paradoxdriver/geog/tblsttes.DB", {36, 0, 0}},
    {"paradoxdriver/joins/fk4.db", {4, 0, 0}},      {"Rparadox/of.db", {1, 0, 0}},
    {"Rparadox/of_cp866.db", {1, 0, 0}},            {"pxlib/testdata/TypSammlung.DB", {6, 1, 0}},
    {"pyparadox/test.db", {4, 0, 0}},
};

std::vector<std::string> realTables() {
  std::vector<std::string> tables;
  for (const auto& [relative, records] : kListedRecords) tables.push_back(relative);
  return tables;
}

TEST(RealTables, OurReaderFindsTheListedRecordsInEveryTable) {
  SKIP_WITHOUT_REAL_FIXTURES();
  for (const auto& [relative, listed] : kListedRecords) {
    SCOPED_TRACE(relative);
    const oracle::OurRead ours = oracle::readWithOurReader(realFixture(relative));
    ASSERT_TRUE(ours.status.ok()) << ours.status.message();
    EXPECT_EQ(ours.dump.headerValue("records"), listed);
    EXPECT_EQ(static_cast<long>(ours.dump.rows.size()), listed);
    // Every blob value is read whole from the .MB: none fails.
    for (const auto& row : ours.dump.rows)
      for (const std::string& v : row) EXPECT_EQ(v.rfind("blob-error", 0), std::string::npos) << v;
  }
}

TEST(RealTables, EveryValueAgreesWithPxlibExceptItsKnownFaults) {
  SKIP_WITHOUT_REAL_FIXTURES();
  for (const std::string& relative : realTables()) {
    SCOPED_TRACE(relative);
    const std::string path = realFixture(relative);
    // No .MB: the packaged pxlib aborts on any (see MemoFileAbortsPxlib); no .PX: pxlib
    // rejects some valid ones (see TwoLevelIndexThatPxlibRejects).
    const oracle::PxlibRead theirs = oracle::readWithPxlib(path);
    ASSERT_TRUE(theirs.ok()) << theirs.run.describe() << "\n" << theirs.run.err;
    EXPECT_TRUE(theirs.dump.unreadable.empty());
    const oracle::OurRead ours = oracle::readWithOurReader(path);
    ASSERT_TRUE(ours.status.ok()) << ours.status.message();

    EXPECT_EQ(ours.dump.headerValue("records"), theirs.dump.headerValue("records"));
    EXPECT_EQ(ours.dump.headerValue("recordsize"), theirs.dump.headerValue("recordsize"));
    EXPECT_EQ(ours.dump.headerValue("version"), theirs.dump.headerValue("version"));
    EXPECT_EQ(ours.dump.headerValue("keyfields"), theirs.dump.headerValue("keyfields"));
    const oracle::Comparison c = oracle::compareDumps(ours.dump, theirs.dump);
    EXPECT_TRUE(c.agree()) << c.mismatch;

    const auto known = kKnownPxlibMisreadings.find(relative);
    const oracle::PxlibFaultCounts expected =
        known == kKnownPxlibMisreadings.end() ? oracle::PxlibFaultCounts{} : known->second;
    EXPECT_EQ(c.pxlibFaults.blankLongReadAsNumber, expected.blankLongReadAsNumber);
    EXPECT_EQ(c.pxlibFaults.bcdNibbleAboveNine, expected.bcdNibbleAboveNine);
    EXPECT_EQ(c.pxlibFaults.bytesWithLeadingZeroReadAsBlank, expected.bytesWithLeadingZeroReadAsBlank);
  }
}

// The packaged pxlib (0.6.8) aborts with "stack smashing detected" as soon as it opens a .MB: its
// blob block scan reads a 12-byte block header into a smaller local struct. Our reader reads both
// memos of the same table, the one in the record and the 555-byte one in the .MB.
TEST(RealTables, MemoFileAbortsPxlibButNotUs) {
  SKIP_WITHOUT_REAL_FIXTURES();
  const std::string db = realFixture("paradoxdriver/fields/memo.db");
  const oracle::ChildResult run = oracle::runChild(
      {oracle::pxdumpPath(), "--mb", realFixture("paradoxdriver/fields/memo.mb"), db},
      std::chrono::seconds(20));
  EXPECT_EQ(run.signal, SIGABRT) << run.describe() << "\n" << run.err;

  const oracle::OurRead ours = oracle::readWithOurReader(db);
  ASSERT_TRUE(ours.status.ok()) << ours.status.message();
  ASSERT_EQ(ours.dump.rows.size(), 2u);
  EXPECT_EQ(ours.dump.rows[0][1].rfind("blob:555:x", 0), 0u) << ours.dump.rows[0][1];
  EXPECT_EQ(ours.dump.rows[1][1], "blob:12:x30313233343536373839300a");
}

// ZIPCODES.PX has two levels: 690 entries in 5 blocks, chained 1,3,2,4,5 with the root in
// block 3. Its counts are consistent (leaf and root counts both sum to 43,185), but pxlib takes
// the entries of the first block it reads as the upper level, sums the wrong ones and refuses the
// index ("... for database with 74778 records, but database has 43185"). Our tree walk goes from
// the root and finds the index sound.
TEST(RealTables, TwoLevelIndexThatPxlibRejects) {
  SKIP_WITHOUT_REAL_FIXTURES();
  const std::string db = realFixture("paradoxdriver/areas/ZIPCODES.DB");
  const std::string pxPath = realFixture("paradoxdriver/areas/ZIPCODES.PX");
  oracle::PxlibOptions withIndex;
  withIndex.primaryIndex = pxPath;
  const oracle::PxlibRead theirs = oracle::readWithPxlib(db, withIndex);
  ASSERT_TRUE(theirs.ok()) << theirs.run.describe();
  ASSERT_TRUE(theirs.dump.indexRejected.has_value());
  EXPECT_NE(theirs.dump.indexRejected->find("74778"), std::string::npos)
      << *theirs.dump.indexRejected;

  px::TableFile data, tree;
  ASSERT_TRUE(px::TableFile::open(db, px::FileKind::kTable, data).ok());
  ASSERT_TRUE(px::TableFile::open(pxPath, px::FileKind::kPrimaryIndex, tree).ok());
  px::Findings walk;
  const px::IndexTreeView view = px::readIndexTree(tree, walk);
  EXPECT_TRUE(view.complete);
  EXPECT_EQ(view.levels, 2u);
  EXPECT_EQ(view.totalEntries, 690u);
  long leafSum = 0;
  for (const px::IndexEntry& e : view.leaves) leafSum += e.count;
  EXPECT_EQ(leafSum, 43185);
  px::Findings check;
  px::checkIndexTree(tree, data, data.header().keyFields, check);
  EXPECT_FALSE(check.anyDamage()) << (check.list().empty() ? "" : check.list()[0].message());
}

}  // namespace
