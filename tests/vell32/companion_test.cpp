// Every companion file counts: a secondary index with a file missing, cut or unreadable is damage
// that a rebuild repairs by making both files anew, and a memo file as other writers leave it keeps
// every value whose bytes are there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "paradox/file_io.h"
#include "paradox/format.h"
#include "paradox/header.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

void check(const px::Status& s) { ASSERT_TRUE(s.ok()) << s.message(); }

std::string explain(const vell::VerifyReport& v) {
  std::string why;
  for (const auto& f : v.findings) why += "\n  [" + std::to_string(f.level) + "] " + f.finding.message();
  return why;
}

// ORDERS (test_support.h) with an index on Name, as .X02/.Y02, or as a composite .XG0/.YG0 on
// Name and Amount.
fx::BuiltTable ordersWithIndex(const std::string& dir, bool composite) {
  if (!composite) return vt::buildOrders(dir);
  fx::TableBuilder b(dir, "ORDERS");
  b.version(px::kVersion7)
      .blockSize(1)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kAlpha, 20, "Name")
      .field(px::FieldType::kNumber, 8, "Amount")
      .key(1)
      .secondaryIndex(px::IndexSpec::on({1, 2}, "ByNameAmount"));
  b.rows(60, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    r.setText(1, "name-" + std::to_string(i % 7));
    r.setReal(2, static_cast<double>(i));
  });
  fx::BuiltTable t;
  check(b.build(t));
  return t;
}

// The index data file of the same name of another table, whose Name field is longer: written over
// this table's, it describes no field of this one.
void swapInAnotherTablesIndex(const fx::BuiltTable& t, bool composite) {
  fx::ScratchDir other;
  fx::TableBuilder b(other.path(), "ORDERS");
  b.version(px::kVersion7).blockSize(1).field(px::FieldType::kLong, 4, "Id").field(px::FieldType::kAlpha, 33, "Name");
  b.field(px::FieldType::kNumber, 8, "Amount").key(1);
  b.secondaryIndex(composite ? px::IndexSpec::on({1, 2}, "ByNameAmount") : px::IndexSpec::on({1}));
  b.rows(10, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    r.setText(1, "other-" + std::to_string(i));
  });
  fx::BuiltTable theirs;
  check(b.build(theirs));
  ASSERT_EQ(px::baseName(theirs.xPaths.at(0)), px::baseName(t.xPaths.at(0)));
  check(px::writeFile(px::FileSystem::posix(), t.xPaths[0], fx::readAll(theirs.xPaths[0]), px::CreateMode::kReplace, false));
}

struct IndexDamage {
  const char* name;
  bool composite;
  std::function<void(const fx::BuiltTable&)> damage;
  unsigned level;
};

std::uint64_t sizeOf(const std::string& path) { return *px::FileSystem::posix().fileSize(path); }

const IndexDamage kIndexDamages[] = {
    {"data file deleted, tree left", false, [](const fx::BuiltTable& t) { check(fx::removeCompanion(t.xPaths[0])); }, 1},
    {"tree file deleted", false, [](const fx::BuiltTable& t) { check(fx::removeCompanion(t.yPaths[0])); }, 1},
    {"data file cut inside its rows", false,
     [](const fx::BuiltTable& t) { check(fx::truncateTo(t.xPaths[0], sizeOf(t.xPaths[0]) - 700)); }, 1},
    {"tree file cut to nothing", false, [](const fx::BuiltTable& t) { check(fx::truncateTo(t.yPaths[0], 0)); }, 1},
    // A single-field index names its field in its extension; a composite one only in its data file.
    {"data file another table's", false, [](const fx::BuiltTable& t) { swapInAnotherTablesIndex(t, false); }, 1},
    {"composite: data file another table's", true, [](const fx::BuiltTable& t) { swapInAnotherTablesIndex(t, true); }, 3},
    {"composite: tree file deleted", true, [](const fx::BuiltTable& t) { check(fx::removeCompanion(t.yPaths[0])); }, 1},
    // Only the data file says which fields a composite index covers.
    {"composite: data file deleted, tree left", true,
     [](const fx::BuiltTable& t) { check(fx::removeCompanion(t.xPaths[0])); }, 3},
};

TEST(Companions, ASecondaryIndexWithAFileMissingOrCutIsDamageAndTheRebuildMakesBoth) {
  for (const IndexDamage& c : kIndexDamages) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir;
    const fx::BuiltTable t = ordersWithIndex(dir.path(), c.composite);
    ASSERT_EQ(t.xPaths.size(), 1u);
    const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
    c.damage(t);

    vell::VerifyReport verdict;
    ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
    EXPECT_EQ(verdict.level, c.level) << explain(verdict);
    const bool named = std::any_of(verdict.findings.begin(), verdict.findings.end(), [&](const vell::LevelledFinding& f) {
      return f.level == c.level && (f.finding.file == px::baseName(t.xPaths[0]) || f.finding.file == px::baseName(t.yPaths[0]));
    });
    EXPECT_TRUE(named) << "no finding names the index's files:" << explain(verdict);

    vell::RebuildReport rebuilt;
    const px::Status r = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
    if (c.level >= 3) {
      EXPECT_FALSE(r.ok());
      EXPECT_TRUE(r.message().find(px::baseName(t.yPaths[0])) != std::string::npos ||
                  r.message().find(px::baseName(t.xPaths[0])) != std::string::npos)
          << r.message();
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(px::FileSystem::posix().fileExists(t.xPaths[0])) << "the index data file was not regenerated";
    EXPECT_TRUE(px::FileSystem::posix().fileExists(t.yPaths[0])) << "the index tree was not regenerated";
    EXPECT_EQ(vt::recordSet(t.dbPath), intact);
    vell::VerifyReport after;
    ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, after).ok());
    EXPECT_EQ(after.level, 0u) << explain(after);
  }
}

// Where the memo file's last value ends: the end of its block's used bytes (a whole-block value's
// header and bytes, or a sub-allocated block's furthest slot).
std::uint64_t endOfLastValue(const std::vector<std::uint8_t>& mb) {
  std::uint64_t lastBlock = 0;
  for (std::uint64_t off = px::kMbUnit; off + 3 <= mb.size();) {
    lastBlock = off;
    const std::uint16_t units = px::le16(&mb[off + 1]);
    off += std::uint64_t{std::max<std::uint16_t>(units, 1)} * px::kMbUnit;
  }
  const std::uint8_t* b = &mb[lastBlock];
  if (b[0] == 2) return lastBlock + 9 + px::le32(b + 3);
  std::uint64_t end = 0;
  for (unsigned slot = 0; slot < 64; ++slot) {
    const std::uint8_t* e = b + 12 + 5 * slot;
    if (e[0] != 0 && e[1] != 0) end = std::max<std::uint64_t>(end, e[0] * 16u + (e[1] - 1) * 16u + e[4]);
  }
  return lastBlock + end;
}

// Other writers end a memo file where its last value ends, inside the last 4 KB unit: every value
// is still whole, and the rebuild keeps them all.
TEST(Companions, AMemoFileWhoseLastUnitIsShortKeepsEveryValue) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
  const std::uint64_t end = endOfLastValue(fx::readAll(t.mbPath));
  ASSERT_LT(end, sizeOf(t.mbPath));
  ASSERT_NE(end % px::kMbUnit, 0u);
  check(fx::truncateTo(t.mbPath, end));

  vell::VerifyReport verdict;
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
  EXPECT_EQ(verdict.level, 0u) << explain(verdict);
  EXPECT_EQ(vt::recordSet(t.dbPath), intact) << "a value was read short";

  // One byte less, and the last value is no longer whole: that record is set aside, none else.
  check(fx::truncateTo(t.mbPath, end - 1));
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
  EXPECT_EQ(verdict.level, 2u) << explain(verdict);
  EXPECT_EQ(verdict.recordsSetAside, 1u) << explain(verdict);
}

TEST(Companions, AMemoFileBesideATableWithoutMemoFieldsIsNoneOfItsBusiness) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildNotes(dir.path());  // no memo or BLOB field
  const std::string stray = dir.file("NOTES.MB");
  const std::string junk = "not a memo file, and cut short";
  check(px::writeFile(px::FileSystem::posix(), stray, {reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()},
                      px::CreateMode::kNew, false));
  vell::VerifyReport verdict;
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
  EXPECT_EQ(verdict.level, 0u) << "its bytes say nothing about the table" << explain(verdict);

  // A rebuild neither stops at it nor touches it, and the table verifies clean after it.
  vell::RebuildReport rebuilt;
  check(vell::rebuildTableAt(t.dbPath, "Rebuild.DB", {}, rebuilt));
  const std::vector<std::uint8_t> after = vt::readBytes(stray);
  EXPECT_EQ(std::string(after.begin(), after.end()), junk);
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
  EXPECT_EQ(verdict.level, 0u) << explain(verdict);
}

}  // namespace
