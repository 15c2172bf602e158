// Reading a block-structured Paradox file: a .DB, .PX, .Xnn/.XGn or .Ynn/.YGn.
//
// open() reads the file into memory in one sequential pass (a buffer the size of the file, reused
// from table to table; an encrypted file's blocks are decrypted in place), parses the header and walks
// the blocks two ways: by following the chain from the header's first block, and by position,
// every block the file holds. From the two it knows each block's role (in the chain, on the free
// list, or lost), and reports loops, blocks linked twice, bad links and bad lastOffsets as
// findings. Every allocation is bounded by the file's size, never by a header counter.
//
// Records are then read in place: forEachRecord() hands out RecordViews over the block bytes,
// decoding nothing until a field is asked for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/file_io.h"
#include "paradox/findings.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/status.h"

namespace px {

struct BlockLinks {
  std::uint16_t next = 0;
  std::uint16_t prev = 0;
  std::int16_t lastOffset = 0;
};

enum class BlockRole : std::uint8_t {
  kLost,     // neither in the chain nor on the free list
  kChain,    // in the data chain
  kFree,     // on the free list
};

struct BlockInfo {
  std::uint32_t number = 0;       // 1-based
  BlockLinks links;
  std::uint32_t bytesPresent = 0; // bytes of the block in the file (short for a cut last block)
  // Rows the lastOffset declares: lastOffset / recordSize + 1, 0 for -recordSize. When the value
  // is not a valid lastOffset, lastOffsetValid is false and declaredRecords 0.
  bool lastOffsetValid = false;
  std::uint32_t declaredRecords = 0;
  // Rows that can be read: declaredRecords, but no more than the bytes present hold.
  std::uint32_t readableRecords = 0;
  BlockRole role = BlockRole::kLost;
  std::uint32_t chainPosition = 0;  // 0-based position in the chain (valid when role == kChain)
};

struct RecordPos {
  std::uint32_t block = 0;     // 1-based block number
  std::uint32_t slot = 0;      // 0-based row in the block
  std::uint64_t ordinal = 0;   // 0-based record number in chain order
};

struct OpenOptions {
  std::size_t maxFindings = 1000;  // cap of the findings list kept by the file
  bool reportSlack = true;         // note stale bytes after the used part of blocks
};

class TableFile {
 public:
  TableFile() = default;
  TableFile(TableFile&&) noexcept = default;
  TableFile& operator=(TableFile&&) noexcept = default;
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Status is a failure only when the file cannot be read at all (kFileNotFound, kFileUnreadable)
  // or holds no usable header (kNotParadox, kHeaderDamaged, kUnsupportedVersion: the findings
  // say more). Everything else - damaged links, counts, records - opens and shows up in
  // findings(). Does not write.
  static Status open(const std::string& path, FileKind expected, TableFile& out,
                     const OpenOptions& options = {});

  const std::string& path() const { return path_; }
  std::string fileName() const;  // base name, for findings
  const Header& header() const { return header_; }
  const RecordLayout& layout() const { return layout_; }
  // The header bytes as on disk: headerSize bytes, or fewer when the file is shorter.
  std::span<const std::uint8_t> rawHeader() const;
  std::uint64_t fileSize() const { return buffer_.size(); }
  // Findings of the header parse and of the block walk (not of records; see checkRecords).
  Findings& findings() { return *findings_; }
  const Findings& findings() const { return *findings_; }

  // Blocks whose 6-byte block header is in the file (at most 65535).
  std::uint32_t physicalBlocks() const { return static_cast<std::uint32_t>(blocks_.size()); }
  // 1-based; n must be in 1..physicalBlocks().
  const BlockInfo& block(std::uint32_t n) const { return blocks_[n - 1]; }
  // The block's bytes (decrypted), block header included; shorter than blockSize for a cut last
  // block. Empty for n outside 1..physicalBlocks(). Valid while this object lives.
  std::span<const std::uint8_t> blockBytes(std::uint32_t n) const;
  // Block numbers in chain order, each block once: the walk stops at a loop, a link past the
  // end, or a block already seen.
  const std::vector<std::uint32_t>& chain() const { return chain_; }
  const std::vector<std::uint32_t>& freeList() const { return freeList_; }
  // Records the chain holds (sum of readableRecords over the chain).
  std::uint64_t chainRecords() const { return chainRecords_; }

  // Row `slot` of block n as a view; the block must hold it (slot < readableRecords).
  RecordView record(std::uint32_t n, std::uint32_t slot) const {
    return RecordView(blockBytes(n).data() + kBlockHeaderSize + std::size_t{slot} * layout_.recordSize(),
                      &layout_);
  }

  // Calls f(const RecordView&, const RecordPos&) for every record in chain order; f returns false
  // to stop. No allocation.
  template <class F>
  void forEachRecord(F&& f) const {
    std::uint64_t ordinal = 0;
    for (std::uint32_t n : chain_) {
      const BlockInfo& b = blocks_[n - 1];
      const std::uint8_t* p = base_ + blockStart(n) + kBlockHeaderSize;
      for (std::uint32_t s = 0; s < b.readableRecords; ++s, ++ordinal) {
        if (!f(RecordView(p + std::size_t{s} * layout_.recordSize(), &layout_),
               RecordPos{n, s, ordinal}))
          return;
      }
    }
  }
  // The same for the rows of one block (any role), by slot.
  template <class F>
  void forEachRecordInBlock(std::uint32_t n, F&& f) const {
    if (n == 0 || n > blocks_.size()) return;
    const BlockInfo& b = blocks_[n - 1];
    const std::uint8_t* p = base_ + blockStart(n) + kBlockHeaderSize;
    for (std::uint32_t s = 0; s < b.readableRecords; ++s)
      if (!f(RecordView(p + std::size_t{s} * layout_.recordSize(), &layout_), RecordPos{n, s, 0}))
        return;
  }

  // Checks every record of the chain: field values (validateField), and for a keyed table the key
  // order (ascending, unique, by memcmp of the key bytes) and the auto-increment counter. Adds to
  // `out` (not to findings()). Does not write.
  void checkRecords(Findings& out, bool values = true, bool keys = true) const;

 private:
  std::size_t blockStart(std::uint32_t n) const {
    return header_.headerSize + std::size_t{n - 1} * header_.blockSize();
  }
  void walk(const OpenOptions& options);

  std::string path_;
  FileBuffer buffer_;                    // the whole file; blocks decrypted in place
  const std::uint8_t* base_ = nullptr;   // buffer_'s bytes
  std::size_t size_ = 0;
  Header header_;
  RecordLayout layout_;
  std::unique_ptr<Findings> findings_ = std::make_unique<Findings>();
  std::vector<BlockInfo> blocks_;
  std::vector<std::uint32_t> chain_;
  std::vector<std::uint32_t> freeList_;
  std::uint64_t chainRecords_ = 0;
};

}  // namespace px
