// A table whose own header cannot be read, rebuilt with another table's structure
// (RebuildRequest::structureFrom): the template's fields read the rows when they fit the table's
// blocks and values, and a template that does not fit is refused with the reason, the table left as
// it was. ORDERS.DB (test_support.h): keyed, a memo, a secondary index, 53-byte records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "paradox/header.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

void check(const px::Status& s) { ASSERT_TRUE(s.ok()) << s.message(); }

// The field descriptions and names gone; the counters before them stay.
void zeroFieldDescriptions(const std::string& db) {
  px::Header h;
  std::vector<std::uint8_t> bytes = fx::readAll(db);
  const std::size_t headerSize = px::le16(&bytes[2]);
  std::fill(bytes.begin() + 0x21, bytes.begin() + 0x23, 0);
  std::fill(bytes.begin() + 0x58, bytes.begin() + static_cast<std::ptrdiff_t>(headerSize), 0);
  check(px::writeFile(px::FileSystem::posix(), db, bytes, px::CreateMode::kReplace, false));
}

// Nothing of the header left: no counter says where the chain starts.
void zeroWholeHeader(const std::string& db) {
  std::vector<std::uint8_t> bytes = fx::readAll(db);
  const std::size_t headerSize = px::le16(&bytes[2]);
  std::fill(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(headerSize), 0);
  check(px::writeFile(px::FileSystem::posix(), db, bytes, px::CreateMode::kReplace, false));
}

// Templates, each made in a folder of its own; they return the template's .DB.
std::string olderBackup(const std::string& dir) { return vt::buildOrders(dir, 10).dbPath; }
std::string emptyTableOfTheStructure(const std::string& dir) { return vt::buildOrders(dir, 0).dbPath; }
std::string otherRecordSize(const std::string& dir) { return vt::buildNotes(dir, 5).dbPath; }
// 53 bytes as ORDERS has, in fields whose values ORDERS's bytes are not: logical bytes are 0, 0x80 or
// 0x81.
std::string sameSizeOtherFields(const std::string& dir) {
  fx::TableBuilder b(dir, "FLAGS");
  b.version(px::kVersion7).blockSize(1);
  for (int i = 0; i < 53; ++i) b.field(px::FieldType::kLogical, 1, "F" + std::to_string(i));
  fx::BuiltTable t;
  check(b.build(t));
  return t.dbPath;
}

TEST(Structure, ATableWhoseHeaderCannotBeReadIsRebuiltByATemplateThatFits) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::function<std::string(const std::string&)> makeTemplate;
  };
  const Case kCases[] = {
      {"descriptions zeroed, an older backup", zeroFieldDescriptions, olderBackup},
      {"descriptions zeroed, an empty table", zeroFieldDescriptions, emptyTableOfTheStructure},
      {"whole header zeroed, an older backup", zeroWholeHeader, olderBackup},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir, other;
    const std::string db = vt::buildOrders(dir.path(), 60).dbPath;
    const std::multiset<std::string> intact = vt::recordSet(db);
    c.damage(db);
    vell::VerifyReport before;
    ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, before).ok());
    EXPECT_GE(before.level, 3u) << "the damage must leave the table to the operator";

    vell::RebuildRequest request;
    request.structureFrom = c.makeTemplate(other.path());
    vell::RebuildReport report;
    const px::Status s = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, report);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(vt::recordSet(db), intact) << "every record, with its memo, read by the template's fields";
    EXPECT_EQ(report.structureFrom, request.structureFrom);
    EXPECT_TRUE(std::any_of(report.findings.begin(), report.findings.end(), [](const vell::LevelledFinding& f) {
      return f.finding.kind == px::FindingKind::kStructureFromTemplate;
    }));
    vell::VerifyReport after;
    ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
    EXPECT_EQ(after.level, 0u) << "the rebuilt table, its index and memo file, sound";
  }
}

TEST(Structure, ATemplateThatDoesNotFitIsRefusedAndTheTableLeftAsItWas) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
    std::function<std::string(const std::string&)> makeTemplate;
    const char* reason;
  };
  const Case kCases[] = {
      {"records of another size, by the header's record size", zeroFieldDescriptions, otherRecordSize,
       "records of 53 bytes"},
      {"records of another size, by the blocks' row counts", zeroWholeHeader, otherRecordSize, "row count"},
      {"fields whose values the rows are not", zeroWholeHeader, sameSizeOtherFields, "values"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir, other;
    const std::string db = vt::buildOrders(dir.path(), 60).dbPath;
    c.damage(db);
    const vt::Snapshot damaged = vt::tableFilesOf(vt::snapshot(dir.path()));
    vell::RebuildRequest request;
    request.structureFrom = c.makeTemplate(other.path());
    vell::RebuildReport report;
    const px::Status s = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, report);
    EXPECT_EQ(s.code, px::Code::kNotRepairable) << s.message();
    EXPECT_NE(s.message().find("does not fit"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.reason), std::string::npos) << s.message();
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), damaged);
  }
}

// A template is for a header that cannot be read: a table whose own reads is rebuilt by it.
TEST(Structure, ATableWhoseOwnHeaderReadsIsNotRebuiltByAnotherTablesStructure) {
  fx::ScratchDir dir, other;
  const std::string db = vt::buildOrders(dir.path(), 60).dbPath;
  check(fx::setHeaderU32(db, 0x06, 61));
  vell::RebuildRequest request;
  request.structureFrom = olderBackup(other.path());
  vell::RebuildReport report;
  const px::Status s = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, report);
  EXPECT_EQ(s.code, px::Code::kInvalidArgument) << s.message();
  EXPECT_NE(s.message().find("its own header is readable"), std::string::npos) << s.message();
}

}  // namespace
