// What the tool does with a table's rows and with what rebuilds kept: export to CSV, SQL and
// SQLite (each read back by another program), show, restore and prune.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_builder.h"
#include "tool_run.h"
#include "vell32/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace fx = px::fixtures;
using tooltest::ToolRun;

// A table whose values test every rule of the formats: quotes, commas, line breaks and Japanese
// text, blanks beside zeros, long memos, dates.
fx::BuiltTable buildTricky(const std::string& dir) {
  // A 25-row table keyed on Id in code page 932, with one field of each type the exports must
  // handle; each field goes blank on its own period, so blanks fall on different rows.
  fx::TableBuilder b(dir, "TRICKY");
  b.version(px::kVersion7)
      .blockSize(1)
      .codePage(932)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kAlpha, 30, "Name")
      .field(px::FieldType::kNumber, 8, "Amount")
      .field(px::FieldType::kDate, 4, "Since")
      .field(px::FieldType::kLogical, 1, "Flag")
      .field(px::FieldType::kMemo, 12, "Note")
      .key(1);
  // Cycled by i % 5: i = 3 holds the code page 932 bytes the export must turn into UTF-8, and i =
  // 4 takes the empty entry, which is never set, so Name stays blank.
  const std::vector<std::string> names = {"plain", "say \"hi\"", "a, b", "\x93\x8c\x8b\x9e", ""};
  b.rows(25, [&](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    if (!names[i % names.size()].empty()) r.setText(1, names[i % names.size()]);
    // Amount is unset when i % 4 == 3, and i = 8 gives 8 * 0.25 - 2 = 0, a stored zero.
    if (i % 4 != 3) r.setReal(2, static_cast<double>(i) * 0.25 - 2);  // 0 too, and blanks
    r.setInteger(3, 730000 + static_cast<std::int64_t>(i));
    // Flag is unset when i % 3 == 2; otherwise it is true for even i and false for odd i.
    if (i % 3 != 2) r.setLogical(4, i % 2 == 0);
    // Note is unset when i % 5 == 4; otherwise it holds CRLF, quotes, a comma, 40 * i x's (960 at
    // i = 24) and a bare LF.
    if (i % 5 != 4) r.setText(5, "line one\r\nline \"two\", " + std::string(i * 40, 'x') + "\n\x8e\x9f");
  });
  fx::BuiltTable t;
  const px::Status s = b.build(t);
  // EXPECT, not ASSERT, because ASSERT only works in functions returning void; a failed build is
  // reported and t is returned as it was left.
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

// Single-quotes a path for the command lines given to tooltest::vell and std::system.
std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Every row of a SQLite file's one table, each value as SQLite's quote() spells it.
std::vector<std::vector<std::string>> sqliteRows(const std::string& file, const std::string& table) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  // The handle may be allocated even when opening fails, so it is closed before returning no rows.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return rows;
  }
  sqlite3_stmt* st = nullptr;
  // rowid order keeps rows in insertion order for the index checks; a failed prepare leaves st
  // null, so no rows are read.
  sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), -1, &st, nullptr);
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      sqlite3_stmt* q = nullptr;
      // Each value goes through SQLite's quote(), so text shows in single quotes with inner ones
      // doubled, NULL bare, and reals as SQLite prints them, e.g. 0.0.
      sqlite3_prepare_v2(db, "SELECT quote(?)", -1, &q, nullptr);
      sqlite3_bind_value(q, 1, sqlite3_column_value(st, c));
      sqlite3_step(q);
      row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)));
      sqlite3_finalize(q);
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

// RFC 4180, keeping whether each field was quoted (a quoted "" is empty text, nothing is blank).
struct CsvField {
  std::string text;
  bool quoted = false;
};
std::vector<std::vector<CsvField>> parseCsv(const std::string& s) {
  // Starts with one row of one empty field; each comma adds a field and each CRLF adds a row.
  std::vector<std::vector<CsvField>> rows(1, std::vector<CsvField>(1));
  for (std::size_t i = 0; i < s.size(); ++i) {
    CsvField& f = rows.back().back();
    // A quote opens a quoted field only at its start; anywhere else it is plain text.
    if (s[i] == '"' && f.text.empty() && !f.quoted) {
      f.quoted = true;
      for (++i; i < s.size(); ++i) {
        // A doubled quote adds one quote and skips the second; a lone quote closes the field and
        // the outer ++i steps past it, while commas and line breaks inside stay as text.
        if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') f.text += s[i++];
        else if (s[i] == '"') break;
        else f.text += s[i];
      }
    } else if (s[i] == ',') {
      rows.back().emplace_back();
    } else if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      // Only CR followed by LF ends a row, so this skips the LF; a lone CR or LF stays in the
      // field.
      ++i;
      rows.emplace_back(1);
    } else {
      f.text += s[i];
    }
  }
  // A trailing CRLF leaves one empty unquoted field as a last row; it is dropped, so that final
  // line break adds no row.
  if (rows.back().size() == 1 && rows.back()[0].text.empty() && !rows.back()[0].quoted) rows.pop_back();
  return rows;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VellExport, SqlTextAndCsvHoldWhatTheSqliteExportHolds) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildTricky(dir.path());
  for (const char* file : {"t.sqlite", "t.sql", "t.csv"})
    ASSERT_EQ(tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(dir.file(file))).exit, 0) << file;
  const auto rows = sqliteRows(dir.file("t.sqlite"), "TRICKY");
  // rows[r] is buildTricky's i = r, because rows are read in rowid order.
  ASSERT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows[1][1], "'say \"hi\"'");
  EXPECT_EQ(rows[3][1], "'東京'") << "text in UTF-8 from code page 932";
  EXPECT_EQ(rows[4][1], "NULL") << "a blank alpha value";
  EXPECT_EQ(rows[8][2], "0.0") << "zero is not blank";
  // i = 3 has i % 4 == 3, so Amount was never set.
  EXPECT_EQ(rows[3][2], "NULL");
  EXPECT_EQ(rows[0][3], "'1999-09-03'") << "day 730000";
  // i = 2 has i % 3 == 2, so Flag was never set.
  EXPECT_EQ(rows[2][4], "NULL");
  // i = 0 is even, so Flag is true, held by SQLite as 1.
  EXPECT_EQ(rows[0][4], "1");
  EXPECT_EQ(rows[1][5].substr(0, 10), "'line one\r") << "memos whole, line breaks kept";

  // The SQL text, run by Debian's sqlite3, makes the same table.
  ASSERT_EQ(std::system(("sqlite3 " + quoted(dir.file("from-sql.sqlite")) + " < " + quoted(dir.file("t.sql"))).c_str()),
            0);
  // Compared by quoted values, so the SQL text must keep the types and the CR inside memos as
  // well.
  EXPECT_EQ(sqliteRows(dir.file("from-sql.sqlite"), "TRICKY"), rows);

  // The CSV: a header of names, then each value as SQLite has it; text quoted, blanks empty.
  const auto csv = parseCsv(slurp(dir.file("t.csv")));
  // One header line plus one line per record, which holds only because CRLF inside quoted memos is
  // not taken as a row end.
  ASSERT_EQ(csv.size(), rows.size() + 1);
  EXPECT_EQ(csv[0][1].text, "Name");
  for (std::size_t r = 0; r < rows.size(); ++r) {
    ASSERT_EQ(csv[r + 1].size(), rows[r].size()) << "row " << r;
    for (std::size_t c = 0; c < rows[r].size(); ++c) {
      const std::string& want = rows[r][c];
      const CsvField& got = csv[r + 1][c];
      // A blank must be an empty unquoted field, since empty text would be quoted.
      if (want == "NULL") {
        EXPECT_TRUE(got.text.empty() && !got.quoted) << r << "," << c;
      } else if (want[0] == '\'') {
        std::string text;  // quote() doubles single quotes
        // Strips the outer quotes and undoubles inner ones: 'it''s' becomes it's.
        for (std::size_t i = 1; i + 1 < want.size(); ++i) {
          text += want[i];
          if (want[i] == '\'') ++i;
        }
        EXPECT_TRUE(got.quoted) << r << "," << c;
        EXPECT_EQ(got.text, text) << r << "," << c;
      } else if (c == 4) {
        EXPECT_EQ(got.text, want == "1" ? "true" : "false") << r;
      } else {
        EXPECT_DOUBLE_EQ(std::stod(got.text), std::stod(want)) << r << "," << c;
      }
    }
  }
}

TEST(VellExport, NeverReplacesAFileAndLeavesNothingHalfWritten) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildTricky(dir.path());
  const std::string target = dir.write("mine.csv", "the operator's own file");
  const ToolRun r = tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(target));
  // Exit 8, the file keeps its bytes and no .part file is left beside it, so a refused export
  // writes nothing.
  EXPECT_EQ(r.exit, 8);
  EXPECT_NE(r.err.find("not replaced"), std::string::npos) << r.err;
  EXPECT_EQ(slurp(target), "the operator's own file");
  EXPECT_FALSE(fs::exists(target + ".part"));

  // An extension that names no format fails with exit 16 before creating anything.
  const ToolRun bad = tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(dir.file("out.txt")));
  EXPECT_EQ(bad.exit, 16);
  EXPECT_FALSE(fs::exists(dir.file("out.txt")));
  // A second table in the folder makes the folder export name two tables, which one CSV cannot
  // hold.
  vt::buildNotes(dir.path());
  const ToolRun two = tooltest::vell("export " + quoted(dir.path()) + " --to " + quoted(dir.file("two.csv")));
  EXPECT_FALSE(fs::exists(dir.file("two.csv"))) << "one table per CSV: " << two.out << two.err;
}

TEST(VellShow, PrintsTheStructureAndEveryRecordOfAnyTableSideTablesToo) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildTricky(dir.path());
  const ToolRun shown = tooltest::vell("show " + quoted(t.dbPath));
  EXPECT_EQ(shown.exit, 0) << shown.err;
  EXPECT_NE(shown.out.find("Name"), std::string::npos);
  EXPECT_NE(shown.out.find("record 25:"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Name: 東京"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("Since: 1999-09-03"), std::string::npos) << shown.out;

  // Taking block 2 out of the chain damages the table, so verify sets the lowest bit of its exit
  // code and writes its problem list as a table under Recovery.
  ASSERT_TRUE(fx::unlinkBlock(t.dbPath, 2).ok());
  ASSERT_EQ(tooltest::vell("verify -q " + quoted(t.dbPath)).exit & 1, 1);
  const ToolRun problems = tooltest::vell("show " + quoted(dir.file("Recovery/TRICKY.DB/verify/VERIFY.DB")));
  EXPECT_EQ(problems.exit, 0) << problems.err;
  EXPECT_NE(problems.out.find("record 1:"), std::string::npos) << problems.out;
  EXPECT_NE(problems.out.find("チェーン"), std::string::npos) << "the problem list speaks Japanese: " << problems.out;

  // The damaged table is still shown, with a warning on stderr, and its output includes record 25
  // from the unlinked block.
  const ToolRun damaged = tooltest::vell("show " + quoted(t.dbPath));
  EXPECT_NE(damaged.err.find("level 1: the records a rebuild keeps are read"), std::string::npos)
      << "a damaged table says so: " << damaged.err;
  EXPECT_NE(damaged.out.find("record 25:"), std::string::npos) << "the records of the block no chain reaches too";
}

// Every row of a SQLite export, each value as quote() spells it, joined by '|'.
std::multiset<std::string> rowSet(const std::string& file, const std::string& table) {
  // A multiset of joined rows compares two exports regardless of row order while still counting
  // duplicates.
  std::multiset<std::string> out;
  for (const auto& row : sqliteRows(file, table)) {
    std::string joined;
    for (const std::string& v : row) joined += v + "|";
    out.insert(joined);
  }
  return out;
}

TEST(VellExport, ADamagedTableGivesWhatARebuildKeepsAndSaysWhatItLeftOut) {
  fx::ScratchDir dir, copy;
  // Exported before any damage, these 90 rows are the ledger that every later row is checked
  // against.
  const fx::BuiltTable t = vt::buildOrders(dir.path(), 90);
  ASSERT_EQ(tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(dir.file("ledger.sqlite"))).exit, 0);
  const std::multiset<std::string> ledger = rowSet(dir.file("ledger.sqlite"), "ORDERS");
  ASSERT_EQ(ledger.size(), 90u);

  ASSERT_TRUE(fx::unlinkBlock(t.dbPath, 2).ok());      // its rows are live: a rebuild keeps them
  ASSERT_TRUE(fx::duplicateKey(t.dbPath, 4, 5).ok());  // a key violation: set aside
  // The byte is written raw into field index 4 of record 7; the report names it field 5 (Flag),
  // counting from one.
  const std::uint8_t notALogical[] = {0x42};
  ASSERT_TRUE(fx::overwriteField(t.dbPath, 7, 4, notALogical).ok());  // no value: set aside
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.is_regular_file() && e.path().extension() != ".sqlite") fs::copy_file(e.path(), copy.file(e.path().filename().string()));

  // The copy made just above holds only the damaged table's files, so the rebuild there cannot
  // touch what is exported here.
  const ToolRun exported = tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(dir.file("damaged.sqlite")));
  // Exit 2 reports rows left out: the duplicate and the bad field make 2 set aside, with none
  // lost.
  EXPECT_EQ(exported.exit, 2) << "records were left out: " << exported.err;
  EXPECT_NE(exported.err.find("2 set aside and 0 lost are left out"), std::string::npos) << exported.err;
  EXPECT_NE(exported.err.find("duplicate key"), std::string::npos) << "why, record by record: " << exported.err;
  EXPECT_NE(exported.err.find("field 5 (Flag)"), std::string::npos) << "the field by its name too: " << exported.err;
  const std::multiset<std::string> damaged = rowSet(dir.file("damaged.sqlite"), "ORDERS");
  EXPECT_EQ(damaged.size(), 88u) << "the block no chain reaches is exported too";
  // Each exported row matches a ledger row exactly once, so nothing was invented or altered.
  for (const std::string& row : damaged) EXPECT_EQ(ledger.count(row), 1u) << "nothing made up: " << row;

  const std::string rebuilt = copy.file("ORDERS.DB");
  // Only bit 8 of the exit code must be clear; other bits may report the damage found.
  ASSERT_EQ(tooltest::vell("rebuild -q --force " + quoted(rebuilt)).exit & 8, 0);
  ASSERT_EQ(tooltest::vell("export " + quoted(rebuilt) + " --to " + quoted(copy.file("rebuilt.sqlite"))).exit, 0);
  EXPECT_EQ(damaged, rowSet(copy.file("rebuilt.sqlite"), "ORDERS")) << "the export holds what the rebuild keeps";
}

// Each row of the export as "Text|Number", with its _deleted and _place when asked for.
std::multiset<std::string> exportedRows(const std::string& file, const std::string& table, std::size_t& deleted) {
  // deleted is reset, then counts rows whose third value is 1, each of which must have a non-NULL
  // fourth value; a row of two values counts for none.
  std::multiset<std::string> out;
  deleted = 0;
  for (const auto& row : sqliteRows(file, table)) {
    out.insert(row[0] + "|" + row[1]);
    if (row.size() > 2 && row[2] == "1") {
      ++deleted;
      EXPECT_NE(row[3], "NULL") << "a deleted row says where it was found";
    }
  }
  return out;
}

TEST(VellExport, DeletedRowsStillOnDiskComeBackMarkedAndOnlyWhenAskedFor) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildNotes(dir.path(), 40);  // 31 rows in block 1, 9 in block 2
  ASSERT_EQ(tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(dir.file("ledger.sqlite"))).exit, 0);
  std::size_t none = 0;
  const std::multiset<std::string> ledger = exportedRows(dir.file("ledger.sqlite"), "NOTES", none);
  ASSERT_EQ(ledger.size(), 40u);

  // With 32-byte rows, a last offset of 24 * 32 ends block 1 at row 25, which leaves rows 26 to
  // 31, six of them, past its end.
  ASSERT_TRUE(fx::setLastOffset(t.dbPath, 1, 24 * 32).ok());  // block 1 now ends after 25 rows
  ASSERT_TRUE(fx::unlinkBlock(t.dbPath, 2).ok());             // block 2 is reached by no chain
  // Block 1's rows past its count are set aside by a rebuild, block 2's are kept: live.
  EXPECT_EQ(tooltest::vell("export " + quoted(t.dbPath) + " --to " + quoted(dir.file("live.sqlite"))).exit, 2);
  std::size_t deleted = 0;
  // 40 - 6 = 34: block 2's nine rows are live, and block 1's six extra rows are not.
  EXPECT_EQ(exportedRows(dir.file("live.sqlite"), "NOTES", deleted).size(), 34u);
  EXPECT_EQ(tooltest::vell("export --deleted " + quoted(t.dbPath) + " --to " + quoted(dir.file("all.sqlite"))).exit, 2);
  std::multiset<std::string> all;
  for (const auto& row : sqliteRows(dir.file("all.sqlite"), "NOTES")) all.insert(row[0] + "|" + row[1]);
  EXPECT_EQ(all, ledger) << "every row still on disk, each once, nothing made up";
  exportedRows(dir.file("all.sqlite"), "NOTES", deleted);
  // The six are block 1's rows 26 to 31; block 2's nine were exported as live.
  EXPECT_EQ(deleted, 6u);

  const ToolRun shown = tooltest::vell("show --deleted " + quoted(t.dbPath));
  EXPECT_NE(shown.out.find("record (set aside by a rebuild: block 1, slot 26):"), std::string::npos) << shown.out;
  EXPECT_EQ(tooltest::vell("verify --deleted " + quoted(t.dbPath)).exit, 16);

  // Rows a writer deleted: the block's count says 20 rows and the header agrees, so slots 21 on
  // are no records.
  fx::ScratchDir other;
  const fx::BuiltTable d = vt::buildNotes(other.path(), 31);
  // Block 1 now ends at row 20 and the four bytes at 0x06 are set to 20 to match, so rows 21 to 31
  // read as deleted by a writer, not as set aside.
  ASSERT_TRUE(fx::setLastOffset(d.dbPath, 1, 19 * 32).ok());
  const std::uint8_t twenty[] = {20, 0, 0, 0};
  ASSERT_TRUE(fx::patchBytes(d.dbPath, 0x06, twenty).ok());
  const ToolRun gone = tooltest::vell("show --deleted " + quoted(d.dbPath));
  EXPECT_EQ(gone.exit, 0) << gone.err;
  EXPECT_NE(gone.out.find("record 20:"), std::string::npos) << gone.out;
  EXPECT_NE(gone.out.find("record (deleted: after the rows of block 1, slot 21):"), std::string::npos) << gone.out;
}

TEST(VellRestore, GivesBackTheOriginalBytesAndCanItselfBeUndone) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildTricky(dir.path());
  // The damage gives the rebuild something to change, and original holds the damaged bytes.
  ASSERT_TRUE(fx::unlinkBlock(t.dbPath, 2).ok());
  const vt::Snapshot original = vt::tableFilesOf(vt::snapshot(dir.path()));
  ASSERT_EQ(tooltest::vell("rebuild -q " + quoted(dir.path())).exit, 1);
  const vt::Snapshot rebuilt = vt::tableFilesOf(vt::snapshot(dir.path()));
  ASSERT_NE(rebuilt, original);

  const ToolRun restored = tooltest::vell("restore " + quoted(t.dbPath));
  EXPECT_EQ(restored.exit, 0) << restored.err;
  EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), original) << "the damaged table, byte for byte";

  // A second restore brings back the rebuilt bytes, so each restore keeps what it replaced.
  EXPECT_EQ(tooltest::vell("restore " + quoted(t.dbPath)).exit, 0);
  EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), rebuilt) << "the restore undone";

  // A named rebuild folder, by its name: the first one's backup is the damaged table.
  const std::vector<std::string> folders = vt::rebuildFoldersOf(dir.path(), "TRICKY.DB");
  // One rebuild and two restores made three folders, oldest first.
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(
      tooltest::vell("restore " + quoted(t.dbPath) + " --rebuild " + fs::path(folders[0]).filename().string()).exit, 0);
  EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), original);
}

TEST(VellRestore, RefusesWhatIsNoBackupOfTheTable) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildTricky(dir.path());
  const vt::Snapshot before = vt::tableFilesOf(vt::snapshot(dir.path()));
  const ToolRun none = tooltest::vell("restore " + quoted(t.dbPath));
  // A table never rebuilt has no backup to restore.
  EXPECT_EQ(none.exit, 8);
  EXPECT_NE(none.err.find("no rebuild of this table kept a backup"), std::string::npos) << none.err;
  ASSERT_EQ(tooltest::vell("rebuild --force -q " + quoted(t.dbPath)).exit, 0);
  const vt::Snapshot rebuilt = vt::tableFilesOf(vt::snapshot(dir.path()));
  // A folder outside Recovery, the table's own folder and a made-up name are each refused with
  // exit 8, leaving the rebuilt files unchanged.
  for (const std::string& elsewhere : {std::string("/tmp"), dir.path(), std::string("rebuild-nonesuch")}) {
    const ToolRun r = tooltest::vell("restore " + quoted(t.dbPath) + " --rebuild " + quoted(elsewhere));
    EXPECT_EQ(r.exit, 8) << elsewhere;
    EXPECT_NE(r.err.find("not a rebuild folder of TRICKY.DB"), std::string::npos) << r.err;
  }
  EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), rebuilt);
  (void)before;
}

TEST(VellPrune, KeepsExactlyTheNewestN) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildTricky(dir.path());
  // --force rebuilds the undamaged table, and each run adds a folder.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(tooltest::vell("rebuild --force -q " + quoted(t.dbPath)).exit, 0);
  const std::vector<std::string> before = vt::rebuildFoldersOf(dir.path(), "TRICKY.DB");
  ASSERT_EQ(before.size(), 4u);
  const ToolRun pruned = tooltest::vell("prune " + quoted(dir.path()) + " --keep 2");
  EXPECT_EQ(pruned.exit, 0) << pruned.err;
  const std::vector<std::string> after = vt::rebuildFoldersOf(dir.path(), "TRICKY.DB");
  ASSERT_EQ(after.size(), 2u);
  // The two made last stay (folders made in the same second count -2, -3, ... and sort by it).
  EXPECT_TRUE(fs::exists(before[2]) && fs::exists(before[3])) << pruned.out;
  // --keep 0 would remove the newest folder too, so it is refused with exit 16.
  EXPECT_EQ(tooltest::vell("prune " + quoted(dir.path()) + " --keep 0").exit, 16) << "the newest is never removed";
  EXPECT_EQ(tooltest::vell("restore " + quoted(t.dbPath)).exit, 0) << "what is kept still restores";
}

}  // namespace
