// Tables that pxlib writes (pxmake, in a child process), read back with our reader.
#include <gtest/gtest.h>

#include <string>

#include "canonical.h"
#include "our_reader.h"
#include "support/fixture_builder.h"
#include "paradox/index_tree.h"
#include "paradox/table_file.h"
#include "pxlib_oracle.h"

namespace {

using px::fixtures::ScratchDir;

void pxmake(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {oracle::pxmakePath()};
  argv.insert(argv.end(), args.begin(), args.end());
  const oracle::ChildResult run = oracle::runChild(argv, std::chrono::seconds(60));
  ASSERT_TRUE(run.exitedCleanly()) << run.describe() << "\n" << run.err;
}

std::string damageText(px::Findings& findings) {
  std::string text;
  for (const px::Finding& f : findings.list())
    if (f.severity == px::Severity::kDamage) text += f.message() + "\n";
  return text;
}

// The rows pxmake writes (see kTypesRows there), as our reader must read them. Row 1 is all blank.
const std::vector<std::vector<std::string>> kTypesExpected = {
    {"\"alpha\"", "1", "100000", "12.5", "0.25", "1", "736695", "3601000", "63716202001000",
     "#12.34", "x010203040506", "blob:10:x73686f7274206d656d6f"},
    {"null", "null", "null", "null", "null", "null", "null", "null", "null", "null", "null", "null"},
    {"\"-\"", "-1", "-2", "-0.01", "-1.0000000000000001e+300", "0", "1", "0", "86400000",
     "#-12.34", "xff0000000080", "blob:1:x78"},
    {"\"ABCDEFGHIJKL\"", "32767", "2147483647", "1000000000000000", "1.7976931348623157e+308", "1",
     "3652059", "86399999", "1000000000000000", "#9999999999999999999999999999.99",
     "x7f7f7f7f7f7f", "blob:20:x65786163746c79207477656e7479206368617273"},
    {"\"\\xe9t\\xe9\"", "-32767", "-2147483647", "-1000000000000000", "-4.9406564584124654e-324",
     "0", "-1", "1", "-1", "#0.01", "x410000000000", "blob:3:xe4f6fc"},
    {"\"0\"", "0", "0", "0", "0", "0", "736330", "43200000", "0.5", "#0.00", "x200000000000",
     "blob:20:x7477656e7479206368617273206f7220736f2e2e"},
};

TEST(PxlibWritten, EveryTypeReadsBackAsWritten) {
  ScratchDir dir;
  const std::string db = dir.file("TYPES.DB");
  pxmake({"types", db});
  const oracle::OurRead ours = oracle::readWithOurReader(db);
  ASSERT_TRUE(ours.status.ok()) << ours.status.message();
  ASSERT_EQ(ours.dump.rows.size(), kTypesExpected.size());
  for (std::size_t r = 0; r < kTypesExpected.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r));
    EXPECT_EQ(ours.dump.rows[r], kTypesExpected[r]);
  }

  // pxlib reads its own table as we do, except that it reads the blank Long, Date and Time of
  // row 1 (bytes 00 00 00 00, which it wrote itself for "blank") as -2147483648.
  const oracle::PxlibRead theirs = oracle::readWithPxlib(db);
  ASSERT_TRUE(theirs.ok()) << theirs.run.describe();
  const oracle::Comparison c = oracle::compareDumps(ours.dump, theirs.dump);
  EXPECT_TRUE(c.agree()) << c.mismatch;
  EXPECT_EQ(c.pxlibFaults.blankLongReadAsNumber, 3);
  EXPECT_EQ(c.pxlibFaults.total(), 3);
}

// Keyed tables with pxlib's .PX: one block, many blocks with a one-level index, and enough
// blocks for a two-level index (pxlib writes the upper level into block 1).
TEST(PxlibWritten, KeyedTablesAndTheirIndexReadBack) {
  struct Case {
    long records;
    unsigned levels;
  };
  for (const Case c : {Case{1, 1}, Case{500, 1}, Case{20000, 2}}) {
    SCOPED_TRACE(std::to_string(c.records) + " records");
    ScratchDir dir;
    const std::string db = dir.file("KEYED.DB");
    pxmake({"keyed", std::to_string(c.records), db});

    const oracle::OurRead ours = oracle::readWithOurReader(db);
    ASSERT_TRUE(ours.status.ok()) << ours.status.message();
    ASSERT_EQ(static_cast<long>(ours.dump.rows.size()), c.records);
    for (long k = 1; k <= c.records; ++k) {
      const auto& row = ours.dump.rows[static_cast<std::size_t>(k - 1)];
      ASSERT_EQ(row[0], std::to_string(k));
      ASSERT_EQ(row[1], "\"name" + std::to_string(k) + "\"");
      ASSERT_EQ(row[2], oracle::doubleValue(static_cast<double>(k) / 8.0));
    }

    px::TableFile data, tree;
    ASSERT_TRUE(px::TableFile::open(db, px::FileKind::kTable, data).ok());
    ASSERT_TRUE(px::TableFile::open(dir.file("KEYED.PX"), px::FileKind::kPrimaryIndex, tree).ok());
    px::Findings walk;
    const px::IndexTreeView view = px::readIndexTree(tree, walk);
    EXPECT_TRUE(view.complete) << damageText(walk);
    EXPECT_EQ(view.levels, c.levels);
    px::Findings check;
    px::checkIndexTree(tree, data, 1, check);
    EXPECT_EQ(damageText(check), "");
    EXPECT_EQ(damageText(data.findings()), "");
  }
}

}  // namespace
