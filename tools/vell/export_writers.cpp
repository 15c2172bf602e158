/*
 * Writes exported records as CSV, SQL text or an SQLite database behind one ExportWriter
 * interface. create builds the writer that formatOf picks from the file extension and opens it.
 * The caller then feeds beginTable, row for each record and endTable, and ends with finish. Every
 * writer fills a side file named after the target plus .part, and finish puts it in place through
 * a hard link, which fails if the target exists. A writer destroyed before finish removes its side
 * file.
 */
#include "export_writers.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <string>

namespace vell::cli {
namespace {

// Every writer failure carries the write-failure code, the path concerned and the reason.
px::Status failure(const std::string& where, const std::string& why) {
  return px::Status::failure(px::Code::kFileWriteFailed, where, why);
}

std::string number(double v) {
  char buf[64];
  // 64 bytes is far more than any shortest double text needs.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);  // the shortest text that reads back the same
  return std::string(buf, r.ptr);
}

std::string hex(const std::string& bytes) {
  // Two upper-case digits per byte, high half first: byte 0x3C gives "3C"; empty input gives empty
  // text.
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// Each quote character inside is doubled; e.g. a"b with '"' gives "a""b". SQL identifiers, SQL
// strings and CSV fields all use this escape.
std::string quotedSql(const std::string& s, char quote) {
  std::string out(1, quote);
  for (char c : s) {
    if (c == quote) out += quote;
    out += c;
  }
  return out + quote;
}

// Four type letters map to INTEGER, two to REAL and four to BLOB; every other letter gives TEXT.
const char* sqlType(char letter) {
  switch (letter) {
    case 'S':
    case 'I':
    case '+':
    case 'L': return "INTEGER";
    case 'N':
    case '$': return "REAL";
    case 'B':
    case 'O':
    case 'G':
    case 'Y': return "BLOB";
    default: return "TEXT";  // A, M, F, D, T, @, #
  }
}

// Key columns are gathered in column order into one PRIMARY KEY clause. For example, key column id
// of letter 'I' plus column name of letter 'A' in table T give CREATE TABLE "T" ("id" INTEGER,
// "name" TEXT, PRIMARY KEY ("id")). Without key columns there is no clause.
std::string createTable(const std::string& name, const std::vector<Column>& columns) {
  std::string sql = "CREATE TABLE " + quotedSql(name, '"') + " (";
  std::string key;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += quotedSql(columns[i].name, '"') + " " + sqlType(columns[i].typeLetter);
    if (columns[i].key) key += (key.empty() ? "" : ", ") + quotedSql(columns[i].name, '"');
  }
  if (!key.empty()) sql += ", PRIMARY KEY (" + key + ")";
  return sql + ")";
}

// A file created next to the target and renamed onto it at the end; removed if never finished.
class PendingFile {
 public:
  px::Status create(const std::string& target) {
    target_ = target;
    // O_EXCL fails if a .part file already exists, and O_NOFOLLOW refuses a symbolic link there.
    // The descriptor is closed at once because each writer reopens the side file by name.
    if (::access(target.c_str(), F_OK) == 0) return failure(target, "the file exists already; it is not replaced");
    temp_ = target + ".part";
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return failure(temp_, "cannot be created");
    ::close(fd);
    return px::Status::success();
  }
  const std::string& temp() const { return temp_; }
  px::Status commit() {
    // link() fails when the target appeared meanwhile: nothing is ever replaced.
    if (::link(temp_.c_str(), target_.c_str()) != 0) return failure(target_, "cannot be put in place");
    ::unlink(temp_.c_str());
    temp_.clear();
    return px::Status::success();
  }
  ~PendingFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

 private:
  std::string target_, temp_;
};

class TextFileWriter : public ExportWriter {
 public:
  px::Status open(const std::string& path) {
    if (px::Status s = file_.create(path); !s.ok()) return s;
    // The side file is already there and empty, so fopen in "w" mode only opens it.
    out_ = std::fopen(file_.temp().c_str(), "w");
    return out_ == nullptr ? failure(file_.temp(), "cannot be opened") : px::Status::success();
  }
  ~TextFileWriter() override {
    if (out_ != nullptr) std::fclose(out_);
  }
  px::Status finish() override {
    // Flushing and fsync put the data on disk before the link makes it visible. The stream is
    // closed even on failure, and the side file is then left for the destructor to remove.
    const bool ok = std::fflush(out_) == 0 && ::fsync(fileno(out_)) == 0;
    std::fclose(out_);
    out_ = nullptr;
    if (!ok) return failure(file_.temp(), "cannot be written");
    return file_.commit();
  }

 protected:
  void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), out_); }
  PendingFile file_;
  std::FILE* out_ = nullptr;
};

// RFC 4180: a header row of field names; text always quoted, so that "" (empty) differs from a
// blank value (nothing between the commas); Bytes and binary blobs as hexadecimal text.
class CsvWriter : public TextFileWriter {
 public:
  px::Status beginTable(const std::string&, const std::vector<Column>& columns) override {
    std::string line;
    // One header line of quoted field names; the table name is not written, and lines end in CRLF.
    for (std::size_t i = 0; i < columns.size(); ++i) line += (i ? "," : "") + quoted(columns[i].name);
    put(line + "\r\n");
    return px::Status::success();
  }
  // Example: cells blank, integer 7 and text a"b give the line ,7,"a""b". Logical values are true
  // or false; this writer never fails a row.
  bool row(const std::vector<Cell>& cells, std::string&) override {
    std::string line;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) line += ',';
      const Cell& c = cells[i];
      switch (c.kind) {
        case Cell::Kind::kBlank: break;
        case Cell::Kind::kInteger: line += std::to_string(c.integer); break;
        case Cell::Kind::kReal: line += number(c.real); break;
        case Cell::Kind::kLogical: line += c.logical ? "true" : "false"; break;
        case Cell::Kind::kText: line += quoted(c.text); break;
        case Cell::Kind::kBinary: line += quoted(hex(c.text)); break;
      }
    }
    put(line + "\r\n");
    return true;
  }
  px::Status endTable() override { return px::Status::success(); }

 private:
  static std::string quoted(const std::string& s) { return quotedSql(s, '"'); }
};

// SQL text in SQLite's dialect: one CREATE TABLE and an INSERT per row, in one transaction.
class SqlWriter : public TextFileWriter {
 public:
  px::Status beginTable(const std::string& name, const std::vector<Column>& columns) override {
    // BEGIN is written once, before the first table; each table then gets its CREATE TABLE, and
    // its quoted name is kept for the INSERTs.
    if (!begun_) put("BEGIN TRANSACTION;\n");
    begun_ = true;
    table_ = quotedSql(name, '"');
    put(createTable(name, columns) + ";\n");
    return px::Status::success();
  }
  bool row(const std::vector<Cell>& cells, std::string&) override {
    // Example: blank, 7 and it's give INSERT INTO "T" VALUES (NULL, 7, 'it''s');
    std::string sql = "INSERT INTO " + table_ + " VALUES (";
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) sql += ", ";
      const Cell& c = cells[i];
      switch (c.kind) {
        case Cell::Kind::kBlank: sql += "NULL"; break;
        case Cell::Kind::kInteger: sql += std::to_string(c.integer); break;
        case Cell::Kind::kReal: sql += number(c.real); break;
        case Cell::Kind::kLogical: sql += c.logical ? "1" : "0"; break;
        case Cell::Kind::kText:
          // When undecoded bytes are present, they are written as a blob literal in place of the
          // text.
          if (!c.undecoded.empty()) sql += "X'" + hex(c.undecoded) + "'";
          // A shell reading the file may take a carriage return for part of a line end.
          else if (c.text.find('\r') != std::string::npos) sql += "CAST(X'" + hex(c.text) + "' AS TEXT)";
          else sql += quotedSql(c.text, '\'');
          break;
        case Cell::Kind::kBinary: sql += "X'" + hex(c.text) + "'"; break;
      }
    }
    put(sql + ");\n");
    return true;
  }
  px::Status endTable() override { return px::Status::success(); }
  px::Status finish() override {
    // COMMIT must precede flushing and linking, so the file in place always ends its transaction.
    put("COMMIT;\n");
    return TextFileWriter::finish();
  }

 private:
  bool begun_ = false;
  std::string table_;
};

class SqliteWriter : public ExportWriter {
 public:
  px::Status open(const std::string& path) {
    if (px::Status s = file_.create(path); !s.ok()) return s;
    // Opened without SQLITE_OPEN_CREATE, SQLite works in the empty file PendingFile made, which it
    // treats as a new database.
    if (sqlite3_open_v2(file_.temp().c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      return failure(file_.temp(), sqlite3_errmsg(db_));
    // With the journal off and one transaction for the whole export, no journal file appears
    // beside the side file.
    return exec("PRAGMA journal_mode=OFF; BEGIN");
  }
  ~SqliteWriter() override {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
  }
  px::Status beginTable(const std::string& name, const std::vector<Column>& columns) override {
    if (px::Status s = exec(createTable(name, columns)); !s.ok()) return s;
    std::string sql = "INSERT INTO " + quotedSql(name, '"') + " VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += i ? ", ?" : "?";
    sql += ")";
    // The previous table's statement is finalized before the next one is prepared, so one
    // statement is held at a time.
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK)
      return failure(file_.temp(), sqlite3_errmsg(db_));
    return px::Status::success();
  }
  bool row(const std::vector<Cell>& cells, std::string& why) override {
    // Reset lets the prepared INSERT run again; parameters are numbered from 1. SQLITE_TRANSIENT
    // makes SQLite copy each value before the cells go away.
    sqlite3_reset(insert_);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const int at = static_cast<int>(i) + 1;
      const Cell& c = cells[i];
      switch (c.kind) {
        case Cell::Kind::kBlank: sqlite3_bind_null(insert_, at); break;
        case Cell::Kind::kInteger: sqlite3_bind_int64(insert_, at, c.integer); break;
        case Cell::Kind::kReal: sqlite3_bind_double(insert_, at, c.real); break;
        case Cell::Kind::kLogical: sqlite3_bind_int(insert_, at, c.logical ? 1 : 0); break;
        case Cell::Kind::kText:
          if (c.undecoded.empty())
            sqlite3_bind_text64(insert_, at, c.text.data(), c.text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
          else sqlite3_bind_blob64(insert_, at, c.undecoded.data(), c.undecoded.size(), SQLITE_TRANSIENT);
          break;
        case Cell::Kind::kBinary:
          sqlite3_bind_blob64(insert_, at, c.text.data(), c.text.size(), SQLITE_TRANSIENT);
          break;
      }
    }
    if (sqlite3_step(insert_) == SQLITE_DONE) return true;
    // On failure the row is reported through why with SQLite's message, and false is returned.
    why = sqlite3_errmsg(db_);
    return false;
  }
  px::Status endTable() override { return px::Status::success(); }
  px::Status finish() override {
    // The statement is finalized before sqlite3_close, which refuses to close while statements
    // remain; only a clean close reaches commit.
    if (px::Status s = exec("COMMIT"); !s.ok()) return s;
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    if (sqlite3_close(db_) != SQLITE_OK) return failure(file_.temp(), "cannot be closed");
    db_ = nullptr;
    return file_.commit();
  }

 private:
  px::Status exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return px::Status::success();
    // SQLite allocates the message, so it is freed here once copied.
    const std::string why = error != nullptr ? error : "SQLite refused the statement";
    sqlite3_free(error);
    return failure(file_.temp(), why);
  }

  PendingFile file_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
};

bool endsWith(const std::string& s, const std::string& end) {
  // Only s is lower-cased, so end must be given in lower case; "DATA.CSV" matches ".csv".
  if (s.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - end.size() + i])) != end[i]) return false;
  return true;
}

template <typename Writer>
px::Status make(const std::string& path, std::unique_ptr<ExportWriter>& out) {
  // out receives the writer only after open succeeded; otherwise the writer is destroyed here, and
  // its destructor removes the side file.
  auto w = std::make_unique<Writer>();
  if (px::Status s = w->open(path); !s.ok()) return s;
  out = std::move(w);
  return px::Status::success();
}

}  // namespace

// Anything else, including a Paradox .DB, returns false and leaves format untouched.
bool ExportWriter::formatOf(const std::string& path, Format& format) {
  if (endsWith(path, ".csv")) format = Format::kCsv;
  else if (endsWith(path, ".sql")) format = Format::kSql;
  else if (endsWith(path, ".sqlite") || endsWith(path, ".sqlite3") || endsWith(path, ".db3")) format = Format::kSqlite;
  else return false;
  return true;
}

px::Status ExportWriter::create(Format format, const std::string& path, std::unique_ptr<ExportWriter>& out) {
  switch (format) {
    case Format::kCsv: return make<CsvWriter>(path, out);
    case Format::kSql: return make<SqlWriter>(path, out);
    case Format::kSqlite: return make<SqliteWriter>(path, out);
  }
  // Reached only by a format value outside the enumerators.
  return failure(path, "no such export format");
}

}  // namespace vell::cli
