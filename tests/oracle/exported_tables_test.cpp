// Tables exported by `vell export` to SQLite, read back with SQLite and compared value by value with
// what pxlib reads from the same table: real third-party tables and tables pxlib wrote.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "canonical.h"
#include "codepage/codepage.h"
#include "pxlib_oracle.h"
#include "support/real_fixtures.h"
#include "support/scratch_dir.h"

namespace {

using mervo::test::realFixture;

// Text from the export (UTF-8) back in the table's code page, as pxlib reads the bytes.
std::string inCodePage(const std::string& utf8, int codePage) {
  // Code page 932 goes through the project's own converter. Every other code page goes through
  // iconv.
  if (codePage == 932) return codepage::utf8ToCp932(utf8).value_or("<not code page 932>");
  // A code page of 0 is read as 1252.
  iconv_t cd = iconv_open(("CP" + std::to_string(codePage == 0 ? 1252 : codePage)).c_str(), "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  // The buffer allows four output bytes for each input byte, plus slack. iconv reports what it
  // left unused in outLeft, which is then cut off.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size(), outLeft = out.size();
  char* o = out.data();
  const std::size_t r = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  // A failed conversion returns a marker text in place of the bytes, so the value then differs
  // from pxlib's in the comparison.
  if (r == static_cast<std::size_t>(-1)) return "<not in the code page>";
  out.resize(out.size() - outLeft);
  return out;
}

// Days from 0001-01-01 (day 1), proleptic Gregorian.
long dayNumber(int y, int m, int d) {
  // Counts years from March, so that a leap day falls at the end of the counted year. An era is
  // 400 years of 146097 days, and the offset of 305 makes 0001-01-01 day 1. For 0001-01-01: y
  // becomes 0, doy is 1532/5 = 306, and 306 - 305 = 1.
  y -= m <= 2;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 305;
}

long dayOf(const std::string& iso) {
  int y = 0, m = 0, d = 0;
  std::sscanf(iso.c_str(), "%d-%d-%d", &y, &m, &d);
  return dayNumber(y, m, d);
}

long millisecondsOf(const std::string& hms) {
  int h = 0, mi = 0, s = 0, ms = 0;
  std::sscanf(hms.c_str(), "%d:%d:%d.%d", &h, &mi, &s, &ms);
  // For example, "12:34:56.789" gives ((12*60+34)*60+56)*1000+789 = 45296789.
  return ((h * 60L + mi) * 60 + s) * 1000 + ms;
}

// "-12.5" as pxlib spells a BCD value of `decimals` decimals: "#-12.50".
std::string bcdSpelling(const std::string& decimal, int decimals) {
  // For example, "-012.5" with 2 decimals becomes sign "-", whole "12" once the leading zeros go,
  // and fraction "50": "#-12.50". With 0 decimals the result is "#-12.".
  std::string sign, whole = decimal, fraction;
  if (!whole.empty() && whole[0] == '-') sign = "-", whole.erase(0, 1);
  if (const std::size_t dot = whole.find('.'); dot != std::string::npos) {
    fraction = whole.substr(dot + 1);
    whole.resize(dot);
  }
  whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
  if (whole.empty()) whole = "0";
  // Pads the fraction with zeros, or cuts it, to exactly the field's number of decimals.
  fraction.resize(static_cast<std::size_t>(decimals), '0');
  return "#" + sign + whole + "." + fraction;
}

std::string blobText(const void* data, std::size_t size) { return oracle::blobValue(size, data); }

// One SQLite value in the canonical text form of the field's type.
std::string canonical(sqlite3_stmt* row, int column, const oracle::TableDump::Field& field, int codePage) {
  if (sqlite3_column_type(row, column) == SQLITE_NULL) return oracle::nullValue();
  // Text the table's code page could not decode is kept as the bytes themselves.
  const bool bytesKept = sqlite3_column_type(row, column) == SQLITE_BLOB;
  const auto* text = bytesKept ? static_cast<const char*>(sqlite3_column_blob(row, column))
                               : reinterpret_cast<const char*>(sqlite3_column_text(row, column));
  const std::string s(text != nullptr ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
  auto original = [&] { return bytesKept ? s : inCodePage(s, codePage); };
  // Switches on the field's type code from pxlib's field list, so every column is spelled as
  // pxdump spells that type.
  switch (field.type) {
    case 0x01: return oracle::alphaValue(original());
    case 0x02: return oracle::integerValue(dayOf(s));
    case 0x14: return oracle::integerValue(millisecondsOf(s));
    case 0x15:
      // The first ten characters are the date and everything from the twelfth on is the time. For
      // example, 0001-01-02 00:00:01.000 gives 2 * 86400000 + 1000 = 172801000.
      return oracle::doubleValue(static_cast<double>(dayOf(s.substr(0, 10)) * 86400000L + millisecondsOf(s.substr(11))));
    case 0x05: case 0x06: return oracle::doubleValue(sqlite3_column_double(row, column));
    // For this type, the field's size is passed as its number of decimals.
    case 0x17: return bcdSpelling(s, field.size);
    case 0x18: return oracle::bytesValue(sqlite3_column_blob(row, column), static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    case 0x0C: case 0x0E: {
      // These types are turned back into code page bytes before they are spelled as blobs, unless
      // the export kept the raw bytes.
      const std::string bytes = original();
      return blobText(bytes.data(), bytes.size());
    }
    case 0x0D: case 0x0F: case 0x10:
      return blobText(sqlite3_column_blob(row, column), static_cast<std::size_t>(sqlite3_column_bytes(row, column)));
    // Every other type is read as a 64-bit integer.
    default: return oracle::integerValue(sqlite3_column_int64(row, column));
  }
}

int runVell(const std::string& args) {
  // Output goes to /dev/null. The status from std::system is decoded, and -1 stands for a shell
  // that did not exit normally.
  const int status = std::system((std::string(VELL_TOOL) + " " + args + " >/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The export of `table` read back from SQLite as a dump with pxlib's field list.
oracle::TableDump exportedDump(const std::string& table, const oracle::TableDump& pxlib, const std::string& dir,
                               std::string& problem) {
  oracle::TableDump ours;
  ours.fields = pxlib.fields;
  const std::string file = dir + "/export.sqlite";
  // Removes any export left from before, so a failed export cannot be mistaken for a new one.
  std::filesystem::remove(file);
  if (const int exit = runVell("export '" + table + "' --to '" + file + "'"); exit != 0) {
    problem = "vell export exited with " + std::to_string(exit);
    return ours;
  }
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    problem = "SQLite cannot open the export";
    sqlite3_close(db);
    return ours;
  }
  sqlite3_stmt* tables = nullptr;
  // Only the first table that sqlite_master lists is read.
  sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table'", -1, &tables, nullptr);
  std::string name;
  if (sqlite3_step(tables) == SQLITE_ROW) name = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
  sqlite3_finalize(tables);
  std::string quotedName = "\"";
  // Doubles each double quote, so the name can be quoted as an SQL identifier.
  for (char c : name) quotedName += c == '"' ? std::string("\"\"") : std::string(1, c);
  quotedName += "\"";
  sqlite3_stmt* rows = nullptr;
  // Rows are read in rowid order, and the comparison treats that as the record order.
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + quotedName + " ORDER BY rowid").c_str(), -1, &rows, nullptr) !=
      SQLITE_OK) {
    problem = std::string("no table in the export: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    return ours;
  }
  const int codePage = static_cast<int>(pxlib.headerValue("codepage"));
  while (sqlite3_step(rows) == SQLITE_ROW) {
    std::vector<std::string> values;
    for (int c = 0; c < sqlite3_column_count(rows); ++c)
      values.push_back(canonical(rows, c, ours.fields[static_cast<std::size_t>(c)], codePage));
    ours.rows.push_back(std::move(values));
  }
  sqlite3_finalize(rows);
  sqlite3_close(db);
  // complete is set only once every row has been read. Each early return leaves it unset and
  // explains why in problem.
  ours.complete = true;
  return ours;
}

void expectExportMatchesPxlib(const std::string& table) {
  SCOPED_TRACE(table);
  const oracle::PxlibRead pxlib = oracle::readWithPxlib(table);
  ASSERT_TRUE(pxlib.ok()) << "pxlib cannot read it";
  mervo::test::ScratchDir dir;
  std::string problem;
  const oracle::TableDump ours = exportedDump(table, pxlib.dump, dir.path(), problem);
  ASSERT_EQ(problem, "");
  // The row counts must agree before the value-by-value comparison is run.
  ASSERT_EQ(ours.rows.size(), pxlib.dump.rows.size());
  const oracle::Comparison c = oracle::compareDumps(ours, pxlib.dump);
  EXPECT_TRUE(c.agree()) << c.mismatch;
}

TEST(ExportedTables, RealTablesOfEveryFieldTypeExportAsPxlibReadsThem) {
  SKIP_WITHOUT_REAL_FIXTURES();
  for (const char* relative :
       {"paradoxdriver/fields/bcd.db", "paradoxdriver/fields/bytes.db", "paradoxdriver/fields/date35.db",
        "paradoxdriver/fields/date7.db", "paradoxdriver/fields/fmemo.db", "paradoxdriver/fields/graphic.db",
        "paradoxdriver/fields/logical.db", "paradoxdriver/fields/long.db", "paradoxdriver/fields/memo.db",
        "paradoxdriver/fields/ole.db", "paradoxdriver/fields/time.db", "paradoxdriver/fields/timestamp.db",
        "paradoxdriver/db/NOTE1251.DB", "paradoxdriver/areas/STATES.DB", "pxlib/testdata/TypSammlung.DB",
        "python-pxlib/KOMMENT.DB", "python-pxlib/LAND.DB", "Rparadox/of_cp866.db"})
    expectExportMatchesPxlib(realFixture(relative));
}

}  // namespace
