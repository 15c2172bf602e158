// Rows of tables written as CSV, as SQL text, or into an SQLite database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "paradox/status.h"
#include "table_rows.h"

namespace vell::cli {

class ExportWriter {
 public:
  enum class Format { kCsv, kSql, kSqlite };
  // The format a file name asks for (.csv, .sql, .sqlite/.sqlite3/.db3); false when none.
  static bool formatOf(const std::string& path, Format& format);
  // Writes into a file of its own beside `path`, put in place by finish(), so that a failed export
  // leaves nothing half-written; an existing file is never replaced.
  static px::Status create(Format format, const std::string& path, std::unique_ptr<ExportWriter>& out);
  virtual ~ExportWriter() = default;

  virtual px::Status beginTable(const std::string& name, const std::vector<Column>& columns) = 0;
  // false with why when the row cannot be stored (a key that repeats, for SQLite).
  virtual bool row(const std::vector<Cell>& cells, std::string& why) = 0;
  virtual px::Status endTable() = 0;
  virtual px::Status finish() = 0;
};

}  // namespace vell::cli
