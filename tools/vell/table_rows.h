// A table's structure and rows as values a person or another program reads: text in UTF-8 from
// the table's code page, numbers as numbers, dates and times in ISO 8601, memos whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paradox/status.h"
#include "vell32/operations.h"

namespace vell::cli {

struct Column {
  std::string name;       // UTF-8
  char typeLetter = 'A';  // 'A', 'N', 'M', ... as the format names them
  unsigned size = 0;      // the field's size byte
  bool key = false;       // part of the primary key
};

struct Cell {
  enum class Kind { kBlank, kInteger, kReal, kLogical, kText, kBinary };
  Kind kind = Kind::kBlank;
  std::int64_t integer = 0;
  double real = 0;
  bool logical = false;
  std::string text;  // kText: UTF-8 (dates, times and decimals too); kBinary: the bytes
  // kText that the table's code page cannot decode: the bytes as they are (text has U+FFFD for
  // what did not decode), so that an export can keep them.
  std::string undecoded;
};

// The columns as SQL and CSV take them: a date "2024-03-01", a time "13:05:00.250", a timestamp
// "2024-03-01T13:05:00.250", a BCD number its decimal text, Bytes and binary blobs kBinary.
class TableRows {
 public:
  TableRows();  // no table: open() gives one
  ~TableRows();
  TableRows(TableRows&&) noexcept;
  TableRows& operator=(TableRows&&) noexcept;

  // Opens the table at a path as the file system has it, with its memo file when it has one.
  static px::Status open(const std::string& path, TableRows& out);

  const std::vector<Column>& columns() const;
  std::uint16_t codePage() const;
  std::uint64_t headerRecordCount() const;
  // The table's name, from its file name, without the extension.
  const std::string& name() const;

  // Where a rebuild finds the records (VerifyReport::keptRecords, setAsideRecords).
  struct Salvaged {
    std::vector<vell::RowRun> kept, setAside;
  };

  // Where a row was found: live (in the chain, within its block's rows, or kept by a rebuild), set
  // aside by a rebuild, or no longer live but still on disk.
  struct Place {
    enum class Kind { kLive, kSetAside, kAfterRows, kFreeBlock, kUnreachedBlock };
    Kind kind = Kind::kLive;
    std::uint32_t block = 0;  // 1-based
    std::uint32_t slot = 0;   // 0-based
  };

  // Calls f for each record in the table's order until it returns false; with deleted, then for
  // every slot that is no longer live but holds bytes (after a block's rows, in free blocks, in
  // blocks no chain reaches), in block order. A memo that cannot be read gives its leader and a
  // note through `problem` (record number from 1, column, why).
  // salvaged: the live records are those a rebuild keeps, in its order, instead of those the
  // chain reaches; with deleted, those it sets aside come marked so.
  using RowFn = std::function<bool(const std::vector<Cell>& row, const Place& place)>;
  using ProblemFn = std::function<void(std::uint64_t record, std::size_t column, const std::string& why)>;
  px::Status forEachRow(const RowFn& f, const ProblemFn& problem, bool deleted = false,
                        const Salvaged* salvaged = nullptr) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace vell::cli
