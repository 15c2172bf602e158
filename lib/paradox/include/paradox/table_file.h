// Reading a block-structured Paradox file: a .DB, .PX, .Xnn/.XGn or .Ynn/.YGn.
//
// open() reads the header and walks
// the blocks two ways: by following the chain from the header's first block, and by position,
// every block the file holds. From the two it knows each block's role (in the chain, on the free
// list, or lost), and reports loops, blocks linked twice, bad links and bad lastOffsets as
// findings. Every allocation is bounded by the file's size, never by a header counter.
//
// Records are then read in place: forEachRecord() hands out RecordViews over the block bytes,
// decoding nothing until a field is asked for.
//
// Memory: blocks come from disk a window at a time through a BlockCache (block_cache.h), so an
// open table costs a few MB whatever its size, and a view of a block's bytes is valid only while
// a few other windows are read: copy what must be kept longer. A read that fails half-way is
// readError(), which whoever relies on a pass checks after it. The walk by position of a large
// file reads and judges its windows on two threads at once (BlockCache::visitWindows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/block_cache.h"
#include "paradox/file_io.h"
#include "paradox/findings.h"
#include "paradox/header.h"
#include "paradox/key_compare.h"
#include "paradox/record.h"
#include "paradox/row_screen.h"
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
  bool staleTail = false;           // bytes after the readable rows that are not zero
  // Every byte present is zero: whatever the block held is gone, and its zero header, which would
  // read as one row, declares none (lastOffsetValid false).
  bool wiped = false;

  // What the walk saw of the readable rows, so that a pass over sound blocks need not read them
  // again (OpenOptions::judgeRows; false and 0 without it, or for a block without rows):
  bool rowsFlawless = false;        // every value passes validateField (RowScreen, row_screen.h)
  // A keyed file: each row's key above the one before in the table's order (KeyComparer::rises:
  // pairs the sort order cannot tell apart count as rising).
  bool keysAscending = false;
  std::uint32_t maxAutoIncrement = 0;  // the largest auto-increment value of the rows
};

struct RecordPos {
  std::uint32_t block = 0;     // 1-based block number
  std::uint32_t slot = 0;      // 0-based row in the block
  std::uint64_t ordinal = 0;   // 0-based record number in chain order
};

class TableFile;

struct OpenOptions {
  FileSystem* fileSystem = &FileSystem::posix();  // where the file is read from
  std::size_t maxFindings = 1000;  // cap of the findings list kept by the file
  bool reportSlack = true;         // note stale bytes after the used part of blocks
  // Judge every block's rows during the walk (BlockInfo's rowsFlawless, keysAscending,
  // maxAutoIncrement; firstKey/lastKey kept in memory), for a pass that must judge them all anyway.
  bool judgeRows = false;
  // Read the blocks with this other table's structure (field definitions, record, block and header
  // size, key) instead of the file's own header, which may be damaged past reading; rawHeader() is
  // then the other table's. The file's own counters (records, first and last block, free list) are
  // kept where its header agrees on the record, block and header size; otherwise none is trusted
  // and every block is read as lost.
  const TableFile* structure = nullptr;
};

// The first bytes of a file, for parseHeader (FileHead), without reading all of it.
Status readFileHead(FileSystem& fileSystem, const std::string& path, FileHead& out);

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
  // A table of no blocks whose header is `header` (a whole .DB header, parsed here): a structure
  // made from elsewhere than a file of its own, for OpenOptions::structure. `path` names it in
  // findings. Fails as open() does on a header that cannot be used.
  static Status describedBy(const std::string& path, std::vector<std::uint8_t> header, TableFile& out);

  const std::string& path() const { return path_; }
  // The file system it was opened on (its companions are read from there too).
  FileSystem& fileSystem() const { return *fileSystem_; }
  std::string fileName() const;  // base name, for findings
  const Header& header() const { return header_; }
  const RecordLayout& layout() const { return layout_; }
  // The header bytes as on disk: headerSize bytes, or fewer when the file is shorter.
  std::span<const std::uint8_t> rawHeader() const;
  // The first failure to read the file's blocks since it was opened (success when none): the bytes
  // that could not be read were served as zero.
  const Status& readError() const { return cache_.error(); }
  std::uint64_t fileSize() const { return size_; }
  // Findings of the header parse and of the block walk (not of records; see checkRecords).
  Findings& findings() { return *findings_; }
  const Findings& findings() const { return *findings_; }

  // Blocks whose 6-byte block header is in the file (at most 65535).
  std::uint32_t physicalBlocks() const { return static_cast<std::uint32_t>(blocks_.size()); }
  // 1-based; n must be in 1..physicalBlocks().
  const BlockInfo& block(std::uint32_t n) const { return blocks_[n - 1]; }
  // The block's bytes (decrypted), block header included; shorter than blockSize for a cut last
  // block. Empty for n outside 1..physicalBlocks(). Valid while this object lives.
  std::span<const std::uint8_t> blockBytes(std::uint32_t n) const {
    if (n == 0 || n > blocks_.size()) return {};
    return {cache_.block(n), blocks_[n - 1].bytesPresent};
  }
  // The key of the block's first and last readable row (empty when the block has none): kept by a
  // walk that judged the rows, otherwise a view into the block.
  std::span<const std::uint8_t> firstKey(std::uint32_t n) const { return edgeKey(n, 0); }
  std::span<const std::uint8_t> lastKey(std::uint32_t n) const { return edgeKey(n, 1); }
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
      const std::uint8_t* p = cache_.block(n) + kBlockHeaderSize;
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
    const std::uint8_t* p = cache_.block(n) + kBlockHeaderSize;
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
  void readBlockHeaders(const OpenOptions& options);
  void readBlockHeader(std::uint32_t n, const std::uint8_t* block, const OpenOptions& options,
                       const KeyComparer& keyOrder);
  void checkFileSize();
  void followChain();
  void checkChainBlock(const BlockInfo& b, std::uint32_t prev);
  void checkLastBlock();
  void followFreeList();
  void markLostBlocks();
  void checkCounters();
  void noteBlockLimit();
  void noteStaleSlack();
  std::uint32_t rowsPerBlock() const;  // rows a whole block holds
  void summarize(BlockInfo& b, const std::uint8_t* block, const KeyComparer& keyOrder);
  std::span<const std::uint8_t> edgeKey(std::uint32_t n, unsigned which) const {
    const std::size_t ks = layout_.keySize();
    if (n == 0 || n > blocks_.size() || blocks_[n - 1].readableRecords == 0) return {};
    if (edgeKeys_.empty()) return record(n, which == 0 ? 0 : blocks_[n - 1].readableRecords - 1).key();
    return {edgeKeys_.data() + (std::size_t{n - 1} * 2 + which) * ks, ks};
  }

  std::string path_;
  FileSystem* fileSystem_ = &FileSystem::posix();
  BlockCache cache_;
  std::vector<std::uint8_t> head_;  // the file's first bytes: its header and perhaps more
  std::uint64_t size_ = 0;
  Header header_;
  RecordLayout layout_;
  RowScreen screen_;  // built when the walk judges rows
  std::unique_ptr<Findings> findings_ = std::make_unique<Findings>();
  std::vector<BlockInfo> blocks_;
  std::vector<std::uint8_t> edgeKeys_;  // per block: first and last row's key
  std::vector<std::uint32_t> chain_;
  std::vector<std::uint32_t> freeList_;
  std::uint64_t chainRecords_ = 0;
};

}  // namespace px
