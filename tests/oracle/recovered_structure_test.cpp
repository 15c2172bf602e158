// A table whose field descriptions are damaged, rebuilt from the fields its other files describe:
// the .PX header gives the key fields, each secondary index's header its own fields (and names).
// Where they account for the whole record and the rows read as their values, verification says a
// rebuild repairs it and the rebuild keeps every record; where they do not, the table stays with
// the operator (level 3), told what is missing and that a template can give it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"
#include "oracle_check.h"
#include "our_reader.h"
#include "paradox/header.h"
#include "paradox/table_file.h"
#include "paradox/validity_file.h"
#include "pxlib_oracle.h"
#include "support/fixture_builder.h"
#include "support/real_fixtures.h"
#include "vell32/operations.h"

namespace {

namespace fs = std::filesystem;
namespace fx = px::fixtures;
using Row = std::vector<std::string>;

void check(const px::Status& s) { ASSERT_TRUE(s.ok()) << s.message(); }

// ---- tables ----

std::string byPxlib(const std::string& dir, const char* kind, long records) {
  const std::string db = dir + "/" + "T.DB";
  const oracle::ChildResult made =
      oracle::runChild({oracle::pxmakePath(), kind, std::to_string(records), db}, std::chrono::seconds(60));
  EXPECT_TRUE(made.exitedCleanly()) << made.describe() << "\n" << made.err;
  return db;
}

std::string pxlibKeyedOnEveryField(const std::string& dir) { return byPxlib(dir, "all-keyed", 300); }
std::string pxlibKeyedOnOneOfThree(const std::string& dir) { return byPxlib(dir, "keyed", 120); }

// Keyed on its first two fields; an index on the third and a composite one on the third and fourth.
std::string oursDescribedByItsIndexes(const std::string& dir) {
  fx::TableBuilder b(dir, "T");
  b.version(px::kVersion7)
      .blockSize(1)
      .codePage(1252)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kAlpha, 20, "Name")
      .field(px::FieldType::kNumber, 8, "Amount")
      .field(px::FieldType::kDate, 4, "Day")
      .key(2);
  b.secondaryIndex(px::IndexSpec::on({2}));
  b.secondaryIndex(px::IndexSpec::on({2, 3}, "byAmountDay"));
  b.rows(200, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i / 3));
    r.setText(1, "name-" + std::to_string(i % 3));
    r.setReal(2, static_cast<double>(i % 17) * 2.5);
    r.setInteger(3, 738000 + static_cast<std::int64_t>(i));
  });
  fx::BuiltTable t;
  check(b.build(t));
  return t.dbPath;
}

// Unkeyed, of the 3.5 format (no data header): an index on each of its two fields.
std::string oursUnkeyedIndexedOnEachField(const std::string& dir) {
  fx::TableBuilder b(dir, "T");
  b.version(px::kVersion35)
      .blockSize(2)
      .field(px::FieldType::kShort, 2, "Rank")
      .field(px::FieldType::kAlpha, 10, "Code");
  b.secondaryIndex(px::IndexSpec::on({0}));
  b.secondaryIndex(px::IndexSpec::on({1}));
  b.rows(150, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i % 40));
    r.setText(1, "c" + std::to_string(i * 7));
  });
  fx::BuiltTable t;
  check(b.build(t));
  return t.dbPath;
}

// A memo field between the key and an indexed field: nothing but the .DB describes it.
std::string oursWithAFieldNoIndexDescribes(const std::string& dir) {
  fx::TableBuilder b(dir, "T");
  b.version(px::kVersion7)
      .blockSize(1)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kAlpha, 12, "Name")
      .field(px::FieldType::kMemo, 15, "Note")
      .field(px::FieldType::kShort, 2, "Rank")
      .key(1);
  b.secondaryIndex(px::IndexSpec::on({1}));
  b.secondaryIndex(px::IndexSpec::on({3}));
  b.rows(40, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    r.setText(1, "n" + std::to_string(i));
    r.setText(2, "note " + std::to_string(i));
    r.setInteger(3, static_cast<std::int64_t>(i % 5));
  });
  fx::BuiltTable t;
  check(b.build(t));
  return t.dbPath;
}

// The table's .PX replaced by that of a table of five Time keys: 20 bytes, as the record of
// pxlibKeyedOnEveryField, but its rows (a Long, then letters) are no such values.
void replacePrimaryIndexByAnotherTablesOfTheSameSize(const std::string& db) {
  const std::string folder = fs::path(db).parent_path().string() + "/other";
  fs::create_directory(folder);
  fx::TableBuilder b(folder, "OTHER");
  for (int i = 0; i < 5; ++i) b.field(px::FieldType::kTime, 4, "T" + std::to_string(i));
  b.key(5);
  b.rows(30, [](std::uint64_t i, px::RecordBuilder& r) {
    for (std::size_t f = 0; f < 5; ++f) r.setInteger(f, static_cast<std::int64_t>(i * 1000 + f));
  });
  fx::BuiltTable t;
  check(b.build(t));
  fs::copy_file(folder + "/OTHER.PX", db.substr(0, db.size() - 3) + ".PX", fs::copy_options::overwrite_existing);
}

// A real table of the native engine, copied; empty when the real tables are not there.
std::function<std::string(const std::string&)> real(const char* relative) {
  return [relative](const std::string& dir) {
    return mervo::test::realFixtures().empty() ? std::string() : mervo::test::copyRealTable(relative, dir);
  };
}

// ---- damage to the .DB's field descriptions ----

std::size_t fieldListAt(const std::vector<std::uint8_t>& header) { return header[0x39] >= 5 ? 0x78 : 0x58; }

void zeroFieldTypes(const std::string& db) {
  std::vector<std::uint8_t> bytes = fx::readAll(db);
  const std::size_t n = px::le16(&bytes[0x21]);
  for (std::size_t i = 0; i < n; ++i) bytes[fieldListAt(bytes) + 2 * i] = 0;
  check(px::writeFile(px::FileSystem::posix(), db, bytes, px::CreateMode::kReplace, false));
}

void countOneMoreField(const std::string& db) {
  check(fx::setHeaderU16(db, 0x21, static_cast<std::uint16_t>(px::le16(&fx::readAll(db)[0x21]) + 1)));
}

void countOneFieldLess(const std::string& db) {
  check(fx::setHeaderU16(db, 0x21, static_cast<std::uint16_t>(px::le16(&fx::readAll(db)[0x21]) - 1)));
}

// Everything after the fixed part, field names and data header too; the field count with it.
void zeroFieldDescriptionsAndNames(const std::string& db) {
  std::vector<std::uint8_t> bytes = fx::readAll(db);
  const std::size_t headerSize = px::le16(&bytes[2]);
  std::fill(bytes.begin() + 0x21, bytes.begin() + 0x23, 0);
  std::fill(bytes.begin() + 0x58, bytes.begin() + static_cast<std::ptrdiff_t>(headerSize), 0);
  check(px::writeFile(px::FileSystem::posix(), db, bytes, px::CreateMode::kReplace, false));
}

// ---- looking at the results ----

std::vector<Row> rowsOf(const std::string& db) { return oracle::readWithOurReader(db).dump.rows; }

std::vector<std::string> fieldNamesOf(const std::string& db) {
  std::vector<std::string> names;
  for (const oracle::TableDump::Field& f : oracle::readWithOurReader(db).dump.fields) names.push_back(f.name);
  return names;
}

std::map<Row, int> counted(const std::vector<Row>& rows) {
  std::map<Row, int> c;
  for (const Row& r : rows) ++c[r];
  return c;
}

bool hasFinding(const std::vector<vell::LevelledFinding>& findings, px::FindingKind kind) {
  return std::any_of(findings.begin(), findings.end(),
                     [&](const vell::LevelledFinding& f) { return f.finding.kind == kind; });
}

// The table's files copied into a folder of their own.
std::string copyFamily(const std::string& db, const std::string& folder) {
  for (const auto& e : fs::directory_iterator(fs::path(db).parent_path()))
    if (e.is_regular_file()) fs::copy_file(e.path(), folder + "/" + e.path().filename().string());
  return folder + "/" + fs::path(db).filename().string();
}

px::Status rebuildAlone(const std::string& db, vell::RebuildReport& report) {
  return vell::rebuildTableAt(db, "Rebuild.DB", {}, report);
}

// As the command-line tool rebuilds: the check and the rebuild from one reading.
px::Status checkThenRebuild(const std::string& db, vell::RebuildReport& report) {
  vell::VerifyReport verdict;
  px::Status rebuilt;
  const px::Status checked = vell::verifyThenRebuildAt(
      db, {}, [](const vell::VerifyReport& v) { return v.level < 3; }, "Rebuild.DB", {}, verdict, report, rebuilt);
  if (!checked.ok()) return checked;
  EXPECT_EQ(verdict.level, 1u);
  return rebuilt;
}

TEST(RecoveredStructure, FieldsTheOtherFilesDescribeWholeRebuildTheTableWithEveryRecord) {
  struct Table {
    const char* name;
    std::function<std::string(const std::string&)> make;
    bool familyNamesEveryField;  // a secondary index's header or the .VAL holds every field's name
  };
  const Table kTables[] = {
      {"pxlib's, keyed on every field", pxlibKeyedOnEveryField, false},
      {"ours, key and indexes describe every field", oursDescribedByItsIndexes, true},
      {"ours, unkeyed 3.5, an index on each field", oursUnkeyedIndexedOnEachField, true},
      {"real, keyed on one field of three, an index on each other", real("paradoxdriver/joins/C.DB"), true},
      {"real, keyed on its one field, which its .VAL names", real("paradoxdriver/joins/A.db"), true},
      {"real and empty, keyed on one field, an index on the other", real("paradoxdriver/joins/fk1.db"), true},
  };
  struct Damage {
    const char* name;
    std::function<void(const std::string&)> apply;
    bool namesLost;
  };
  const Damage kDamages[] = {
      {"field types zeroed", zeroFieldTypes, false},
      {"one field too many counted", countOneMoreField, false},
      {"one field too few counted", countOneFieldLess, false},
      {"field list, names and data header zeroed", zeroFieldDescriptionsAndNames, true},
  };
  struct Path {
    const char* name;
    std::function<px::Status(const std::string&, vell::RebuildReport&)> rebuild;
  };
  const Path kPaths[] = {{"rebuilt alone", rebuildAlone}, {"checked, then rebuilt", checkThenRebuild}};
  for (const Table& t : kTables) {
    for (const Damage& d : kDamages) {
      SCOPED_TRACE(std::string(t.name) + ", " + d.name);
      fx::ScratchDir dir;
      const std::string original = t.make(dir.folder("made"));
      if (original.empty()) continue;  // a real table, and the real tables are not there
      const std::vector<Row> ledger = rowsOf(original);
      const std::vector<std::string> names = fieldNamesOf(original);
      d.apply(original);

      vell::VerifyRequest look;
      look.writeNothing = true;
      vell::VerifyReport before;
      check(vell::verifyTableAt(original, look, before));
      EXPECT_EQ(before.level, 1u) << "a rebuild repairs the header and keeps every record";
      EXPECT_TRUE(hasFinding(before.findings, px::FindingKind::kStructureFromFamily));
      EXPECT_EQ(before.records, ledger.size());

      for (const Path& p : kPaths) {
        SCOPED_TRACE(p.name);
        const std::string db = copyFamily(original, dir.folder(p.name));
        vell::RebuildReport report;
        const px::Status s = p.rebuild(db, report);
        ASSERT_TRUE(s.ok()) << s.message();
        EXPECT_TRUE(hasFinding(report.findings, px::FindingKind::kStructureFromFamily));
        EXPECT_TRUE(report.structureFrom.empty()) << "no other table gave the structure";
        EXPECT_EQ(counted(rowsOf(db)), counted(ledger)) << "every record back once, nothing else";
        vell::VerifyReport after;
        check(vell::verifyTableAt(db, look, after));
        EXPECT_EQ(after.level, 0u);
        EXPECT_TRUE(oracle::pxlibReadsAsWeDo(db));
        // Names where a file still holds them: the header's own, or the index files'.
        const std::vector<std::string> rebuiltNames = fieldNamesOf(db);
        ASSERT_EQ(rebuiltNames.size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i)
          EXPECT_EQ(rebuiltNames[i],
                    d.namesLost && !t.familyNamesEveryField ? "\"Field" + std::to_string(i + 1) + "\"" : names[i]);
      }
    }
  }
}

TEST(RecoveredStructure, FieldsTheOtherFilesDoNotDescribeWholeOrThatDoNotFitLeaveTheTableToTheOperator) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> make;
    std::function<void(const std::string&)> alsoDamage;
    px::Phrase missing;
  };
  const Case kCases[] = {
      {"pxlib's, the key one field of three", pxlibKeyedOnOneOfThree, nullptr, px::Phrase::kBytesDescribedByNone},
      {"ours, a memo field no index describes", oursWithAFieldNoIndexDescribes, nullptr,
       px::Phrase::kFieldDescribedByNone},
      {"pxlib's, keyed on every field, its primary index gone", pxlibKeyedOnEveryField,
       [](const std::string& db) { fs::remove(db.substr(0, db.size() - 3) + ".PX"); }, px::Phrase::kNoPrimaryIndexHeader},
      {"real, keyed on one field of four, a composite index on two others", real("paradoxdriver/joins/fk4.db"), nullptr,
       px::Phrase::kFieldDescribedByNone},
      {"pxlib's, keyed on every field, its primary index another table's of the same record size",
       pxlibKeyedOnEveryField, replacePrimaryIndexByAnotherTablesOfTheSameSize, px::Phrase::kFamilyStructureDoesNotFit},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir;
    const std::string db = c.make(dir.path());
    if (db.empty()) continue;  // a real table, and the real tables are not there
    zeroFieldTypes(db);
    if (c.alsoDamage) c.alsoDamage(db);
    vell::VerifyRequest look;
    look.writeNothing = true;
    vell::VerifyReport verdict;
    check(vell::verifyTableAt(db, look, verdict));
    EXPECT_EQ(verdict.level, 3u);
    const auto it = std::find_if(verdict.findings.begin(), verdict.findings.end(), [](const vell::LevelledFinding& f) {
      return f.finding.kind == px::FindingKind::kStructureNotRecovered;
    });
    ASSERT_NE(it, verdict.findings.end());
    EXPECT_EQ(it->level, 3u);
    EXPECT_EQ(it->finding.found.phrase, c.missing);
    EXPECT_EQ(it->finding.detail.phrase, px::Phrase::kTemplateCanGiveStructure);

    std::map<std::string, std::vector<std::uint8_t>> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.is_regular_file()) files[e.path().filename().string()] = fx::readAll(e.path().string());
    vell::RebuildReport report;
    const px::Status s = vell::rebuildTableAt(db, "Rebuild.DB", {}, report);
    EXPECT_EQ(s.code, px::Code::kNotRepairable) << s.message();
    EXPECT_NE(s.message().find("--structure-from"), std::string::npos) << s.message();
    for (const auto& [name, bytes] : files) EXPECT_EQ(fx::readAll(dir.path() + "/" + name), bytes) << name;
  }
}

// A field list damaged in one entry: the rest of it, with the index files, still says every field
// but that one; a size its type fixes, or the one size the record leaves, mends it. A type that no
// file gives leaves the table to the operator.
TEST(RecoveredStructure, AFieldListDamagedInOneEntryIsMendedFromTheRestOfIt) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> make;
    std::size_t field;   // 0-based
    std::size_t part;    // 0 its type, 1 its size byte
    std::uint8_t value;
    unsigned level;
  };
  const Case kCases[] = {
      {"pxlib's, its alpha field's size", pxlibKeyedOnOneOfThree, 1, 1, 0xF0, 1},
      {"pxlib's, its number field's size", pxlibKeyedOnOneOfThree, 2, 1, 0x03, 1},
      {"pxlib's, its alpha field's type unknown", pxlibKeyedOnOneOfThree, 1, 0, 0x33, 3},
      {"ours, the memo field no index describes, its size", oursWithAFieldNoIndexDescribes, 2, 1, 0x00, 1},
      {"ours, the memo field no index describes, its type unknown", oursWithAFieldNoIndexDescribes, 2, 0, 0x33, 3},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir;
    const std::string db = c.make(dir.path());
    const std::vector<Row> ledger = rowsOf(db);
    const std::vector<std::string> names = fieldNamesOf(db);
    const std::vector<std::uint8_t> header = fx::readAll(db);
    const std::uint8_t damaged[] = {c.value};
    check(fx::patchBytes(db, fieldListAt(header) + 2 * c.field + c.part, damaged));

    vell::VerifyRequest look;
    look.writeNothing = true;
    vell::VerifyReport verdict;
    check(vell::verifyTableAt(db, look, verdict));
    EXPECT_EQ(verdict.level, c.level);
    vell::RebuildReport report;
    const px::Status s = vell::rebuildTableAt(db, "Rebuild.DB", {}, report);
    if (c.level >= 3) {
      EXPECT_EQ(s.code, px::Code::kNotRepairable) << s.message();
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(counted(rowsOf(db)), counted(ledger)) << "every record back once, nothing else";
    EXPECT_EQ(fieldNamesOf(db), names) << "its own names, which the damage left whole";
    vell::VerifyReport after;
    check(vell::verifyTableAt(db, look, after));
    EXPECT_EQ(after.level, 0u);
    if (!px::findCompanion(px::FileSystem::posix(), db, "MB")) {
      EXPECT_TRUE(oracle::pxlibReadsAsWeDo(db));
    }
  }
}

// The field list a .VAL repeats names a table's fields when its own header cannot: on the native
// engine's tables it is the table's own, types and sizes; and names too where the .VAL's stamps are
// the table's (the change stamp, the update time). joins/fk4's are not: its .VAL still calls a
// field by an older name.
TEST(RecoveredStructure, TheFieldListOfEveryRealValidityFileIsItsTables) {
  SKIP_WITHOUT_REAL_FIXTURES();
  for (const auto& e : fs::recursive_directory_iterator(mervo::test::realFixtures())) {
    const std::string ext = e.path().extension().string();
    if (ext != ".val" && ext != ".VAL") continue;
    SCOPED_TRACE(e.path().string());
    std::string db;
    for (const char* dbExt : {".db", ".DB"})
      if (fs::exists(fs::path(e.path()).replace_extension(dbExt))) db = fs::path(e.path()).replace_extension(dbExt).string();
    if (db.empty()) continue;
    px::FileHead head;
    check(px::readFileHead(px::FileSystem::posix(), db, head));
    const std::optional<px::Header> h = px::parseHeader(head, px::FileKind::kTable, "T.DB", nullptr);
    ASSERT_TRUE(h.has_value());
    const std::optional<std::vector<px::FieldDef>> listed = px::validityFieldList(fx::readAll(e.path().string()));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), h->fields.size());
    const std::vector<std::uint8_t> val = fx::readAll(e.path().string());
    const bool stampsAgree = val[0] == h->changeCount2 && px::le32(&val[3]) == h->updateTime;
    EXPECT_EQ(stampsAgree, e.path().filename() != "fk4.val");
    for (std::size_t i = 0; i < listed->size(); ++i) {
      EXPECT_EQ((*listed)[i].type, h->fields[i].type) << "field " << i;
      EXPECT_EQ((*listed)[i].size(), h->fields[i].size()) << "field " << i;
      if (stampsAgree) {
        EXPECT_EQ((*listed)[i].name, h->fields[i].name) << "field " << i;
      }
    }
  }
}

}  // namespace
