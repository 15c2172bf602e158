// Kept records written out in key order, to a file of the rebuild's folder, and read back from it.
// A table whose records must be re-sorted from all over the file sorts the records themselves (the
// external sort's runs carry them), so that the rebuild then reads them in one pass, a window at a
// time, instead of fetching each record from wherever it lay in the table. The file goes when this
// goes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "paradox/file_io.h"
#include "paradox/record.h"
#include "paradox/status.h"

namespace vell {

class SortedRows {
 public:
  // The file is made at `path` (which must not be there) on the first append.
  SortedRows(px::FileSystem& fileSystem, std::string path, const px::RecordLayout& layout);
  ~SortedRows();
  SortedRows(const SortedRows&) = delete;
  SortedRows& operator=(const SortedRows&) = delete;

  // Writing: rows one after the other; then finishWriting() once, before the first row().
  px::Status append(std::span<const std::uint8_t> record);
  px::Status finishWriting();
  std::uint64_t size() const { return rows_; }

  // Row i (< size()): valid until the next call. A read that fails gives zeros and is kept as
  // readError().
  px::RecordView row(std::uint64_t i) const;
  const px::Status& readError() const { return readError_; }

 private:
  static constexpr std::size_t kWindowBytes = std::size_t{64} << 10;

  px::FileSystem& fileSystem_;
  std::string path_;
  const px::RecordLayout& layout_;
  std::size_t rowsPerWindow_;
  px::OutputFile out_;
  px::InputFile in_;
  std::uint64_t rows_ = 0;
  bool made_ = false;
  mutable std::vector<std::uint8_t> window_;
  mutable std::uint64_t windowFirst_ = UINT64_MAX;  // the first row the window holds
  mutable px::Status readError_;
};

}  // namespace vell
