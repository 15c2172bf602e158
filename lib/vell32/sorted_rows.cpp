/*
 * Appends records to a file that is made on the first append, then reads them back by index
 * through a window of whole records that is refilled only when a row falls outside it.
 */
#include "sorted_rows.h"

#include <algorithm>
#include <cstring>

namespace vell {

SortedRows::SortedRows(px::FileSystem& fileSystem, std::string path, const px::RecordLayout& layout)
    : fileSystem_(fileSystem), path_(std::move(path)), layout_(layout),
      rowsPerWindow_(std::max<std::size_t>(1, kWindowBytes / std::max<std::size_t>(1, layout.recordSize()))) {}

SortedRows::~SortedRows() {
  // Resetting both handles closes the file before it is removed.
  out_ = px::OutputFile();
  in_ = px::InputFile();
  if (made_) fileSystem_.remove(path_);  // only a copy of what the table holds: nothing to keep
}

px::Status SortedRows::append(std::span<const std::uint8_t> record) {
  if (!made_) {
    if (px::Status s = px::OutputFile::create(fileSystem_, path_, px::CreateMode::kNew, out_); !s.ok()) return s;
    made_ = true;
  }
  ++rows_;
  return out_.append(record);
}

px::Status SortedRows::finishWriting() {
  // With no append there is no file and size() is 0, so no row may be read.
  if (!made_) return px::Status::success();
  if (px::Status s = out_.close(); !s.ok()) return s;
  return px::InputFile::open(fileSystem_, path_, in_, UINT64_MAX);
}

px::RecordView SortedRows::row(std::uint64_t i) const {
  const std::size_t size = layout_.recordSize();
  if (windowFirst_ == UINT64_MAX || i < windowFirst_ || i >= windowFirst_ + rowsPerWindow_) {
    // Windows start at multiples of rowsPerWindow_: with 655, row 1000 loads rows 655 onward.
    windowFirst_ = i - i % rowsPerWindow_;
    // The last window may be short: of 1000 rows, the window at 655 reads 345.
    const std::size_t rows = static_cast<std::size_t>(std::min<std::uint64_t>(rowsPerWindow_, rows_ - windowFirst_));
    window_.resize(rowsPerWindow_ * size);
    std::size_t got = 0;
    const px::Status s = in_.readAt(windowFirst_ * size, {window_.data(), rows * size}, got);
    // Bytes the read did not fill become zeros, and readError_ keeps only the first failure.
    std::memset(window_.data() + got, 0, window_.size() - got);
    if (readError_.ok() && !s.ok()) readError_ = s;
    if (readError_.ok() && got < rows * size)
      readError_ = px::Status::failure(px::Code::kFileUnreadable, path_,
                                       "the sorted records ended at byte " + std::to_string(windowFirst_ * size + got) +
                                           " of " + std::to_string(rows_ * size));
  }
  return px::RecordView(window_.data() + (i - windowFirst_) * size, &layout_);
}

}  // namespace vell
