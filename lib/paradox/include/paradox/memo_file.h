// The memo/BLOB file (.MB): reading values by their descriptor, scanning its blocks, and writing
// a new, compact one.
//
// Layout: 4096-byte units; a header block at 0; then blocks that each start with
// (u8 type, u16 units): type 2 holds one large value, type 3 up to 64 small ones in slots, type 4
// is a free run. Interiors of large values and tails of free runs are unmarked, so the scan jumps
// by unit counts and never trusts a 4 KB boundary by itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/block_cache.h"
#include "paradox/file_io.h"
#include "paradox/findings.h"
#include "paradox/format.h"
#include "paradox/record.h"
#include "paradox/status.h"

namespace px {

struct MemoBlock {
  std::uint64_t offset = 0;  // file offset (multiple of 4096)
  std::uint8_t type = 0;     // 0 header, 2 single value, 3 sub-allocated, 4 free
  std::uint16_t units = 0;   // 4 KB units it covers
};

class MemoFile {
 public:
  MemoFile() = default;
  MemoFile(MemoFile&&) noexcept = default;
  MemoFile& operator=(MemoFile&&) noexcept = default;

  // key: the table's encryption key (0 = plain); what is read comes out decrypted. The file is
  // read a window at a time, so memory stays the same whatever its size. Fails only when the file
  // cannot be opened; a damaged header or block scan is reported in findings(). Does not write.
  static Status open(FileSystem& fileSystem, const std::string& path, std::uint32_t key, MemoFile& out,
                     std::size_t maxFindings = 1000);

  const std::string& path() const { return path_; }
  std::uint64_t size() const { return size_; }
  std::uint16_t modCount() const;  // header 0x03
  // The header unit (the first 4096 bytes, decrypted); empty when the file is shorter. Valid until
  // other parts of the file are read.
  std::span<const std::uint8_t> headerUnit() const {
    return size_ >= kMbUnit ? std::span<const std::uint8_t>(unit(0), kMbUnit) : std::span<const std::uint8_t>();
  }
  // The first failure to read the file since it was opened (success when none): the bytes that
  // could not be read were served as zero.
  const Status& readError() const { return units_.error(); }
  // Blocks found by the scan from offset 4096, in file order.
  const std::vector<MemoBlock>& blocks() const { return blocks_; }
  Findings& findings() { return findings_; }

  // The whole value of a blob field. `field` is the field's bytes in the record (leader +
  // descriptor). `at` gives the place for findings (file = the .DB, block, record, field): on a
  // fault a finding is added to `out` and false returned; `value` then holds what could be read
  // (at least the leader part). A blank field gives an empty value and true. No MB is needed for
  // values that fit the leader: `mb` may be null then. Does not write.
  static bool fetch(const MemoFile* mb, std::span<const std::uint8_t> field,
                    std::vector<std::uint8_t>& value, Findings* out, const Finding& at);

 private:
  void scan();
  // The 4096 bytes of the unit at `offset` (a multiple of 4096 below the rounded-up file size),
  // valid until a few other windows have been read (BlockCache).
  const std::uint8_t* unit(std::uint64_t offset) const {
    return units_.block(static_cast<std::uint32_t>(offset / kMbUnit) + 1);
  }
  // `length` bytes from `offset` on, across units, into `to`.
  void copyOut(std::uint64_t offset, std::size_t length, std::uint8_t* to) const;

  std::string path_;
  BlockCache units_;  // the file by 4 KB units
  std::uint64_t size_ = 0;
  std::vector<MemoBlock> blocks_;
  Findings findings_;
};

// The blobs of a memo file that records have pointed at so far, to find two records sharing one
// (each record owns its blob: the engine frees it with the record). One bit per place a value can
// start, 65 to a 4 KB unit (64 slots and a block of its own): about 0.2% of the memo file's size.
class BlobClaims {
 public:
  explicit BlobClaims(std::uint64_t memoFileSize);
  // Claims the blob `d` points at; false when an earlier claim was for the same one. A descriptor
  // that points outside the file claims nothing (MemoFile::fetch reports it).
  bool claim(const BlobDescriptor& d);

 private:
  std::vector<std::uint64_t> bits_;
};

// Adds the finding for a blob that the field at `at` (file, block, record, field) shares with an
// earlier record.
void addSharedBlob(Findings& out, Finding at);

// Writes a new .MB: values up to 2048 bytes packed into type-3 blocks (slots from 63 down, data
// from chunk 21 up), larger ones into type-2 runs; no free blocks. Memory: one 4 KB block.
class MemoWriter {
 public:
  MemoWriter() = default;
  MemoWriter(MemoWriter&&) noexcept = default;
  MemoWriter& operator=(MemoWriter&&) noexcept = default;

  // originalHeader: the first 4096 bytes of an earlier .MB of this table to start from (its
  // constants and unknown bytes are kept; the modification count is set); empty = a fresh header.
  // key: 0 = plain, else the whole file is encrypted with it.
  static Status create(FileSystem& fileSystem, const std::string& path, std::uint32_t key,
                       std::span<const std::uint8_t> originalHeader, MemoWriter& out);

  // Stores a value that does not fit its field's leader and gives the descriptor to put in the
  // record (length = value size, mod number 1). Values of 0 bytes are not stored (blank).
  Status put(std::span<const std::uint8_t> value, BlobDescriptor& descriptor);
  // Writes the last partial block and the header; fsyncs when sync. The file is complete after.
  Status finish(bool sync);
  bool isOpen() const { return file_.isOpen(); }
  const std::string& path() const { return file_.path(); }

 private:
  Status flushSmallBlock();
  Status append(std::span<const std::uint8_t> bytes);

  OutputFile file_;
  std::uint32_t key_ = 0;
  std::vector<std::uint8_t> header_;
  std::vector<std::uint8_t> small_;        // the current type-3 block (4096), or empty
  std::uint64_t smallOffset_ = 0;          // its file offset
  int nextSlot_ = 63;
  unsigned nextChunk_ = 21;
  std::vector<std::uint8_t> scratch_;
};

}  // namespace px
