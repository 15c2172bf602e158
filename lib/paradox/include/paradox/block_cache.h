// The blocks of a block-structured file, read from disk a window at a time into a few buffers that
// are used over and over: reading a file of any size costs at most kSlots windows of memory, and a
// pass through the file costs what reading it costs. The buffers go back to a small pool of the
// process when the cache goes, so that table after table reuses memory already in place.
//
// A block's bytes stay where block() put them until kSlots - 1 other windows have been read since
// that window was last asked for; a caller may hold a record of the window before while it reads
// the next one, not a whole table's worth of them.
//
// A read that fails (an I/O error, or a file that another program shortened since it was opened)
// gives zero bytes in place of what could not be read and is kept as error(): whoever trusts what
// a pass read checks it afterwards.
//
// visitWindows() serves a pass over every block in order (the walk of an open) on more than one
// thread: each thread reads a window and works on it while another does the same with the next, so
// that copying the file out of the page cache and the work on it overlap, and each window's bytes
// stay with the processor that read them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "paradox/file_io.h"
#include "paradox/status.h"

namespace px {

class BlockCache {
 public:
  static constexpr std::size_t kSlots = 8;
  static constexpr std::size_t kWindowBytes = std::size_t{128} << 10;
  // visitWindows() reads on other threads from this many windows on (a thread costs more than it
  // saves on a small file), with this many threads beside the caller's.
  static constexpr std::uint32_t kParallelWindows = 16;
  static constexpr unsigned kHelperThreads = 1;

  BlockCache() = default;
  BlockCache(BlockCache&&) noexcept = default;
  BlockCache& operator=(BlockCache&& other) noexcept;
  BlockCache(const BlockCache&) = delete;
  BlockCache& operator=(const BlockCache&) = delete;
  ~BlockCache();

  // How a protected file's bytes are transformed (crypt.h): block by block with the block's number
  // (.DB, .X, .PX, .Y), or in units that depend on the key only (.MB).
  enum class Cipher : std::uint8_t { kNumberedBlocks, kMemo };

  // Serves blocks 1..blockCount of `file`, block 1 starting at byte `firstBlockAt`. An encrypted
  // file's blocks (encryptionKey != 0) come out decrypted.
  void attach(InputFile file, std::uint64_t firstBlockAt, std::uint32_t blockSize, std::uint32_t blockCount,
              std::uint32_t encryptionKey, Cipher cipher = Cipher::kNumberedBlocks);

  // The bytes of block n (1-based, n <= blockCount): blockSize of them, zero past the end of the file.
  const std::uint8_t* block(std::uint32_t n) const {
    const std::uint32_t window = (n - 1) >> windowShift_;
    if (window != hotWindow_) makeHot(window);
    return hotBytes_ + std::size_t{(n - 1) & windowMask_} * blockSize_;
  }

  // Calls visit(firstBlock, blocks, bytes) once for every window of the file: blocks 1-based
  // firstBlock..firstBlock + blocks - 1, their bytes one after another as block() gives them. On a
  // file of kParallelWindows windows or more whose reader allows it (readsInParallel), the windows
  // are read and visited on the caller's thread and kHelperThreads others at once, in no set
  // order, so visit() must keep to what belongs to its window; else one after another, here. Either
  // way it returns when every window is done, and what the reads said is then taken in the order
  // of the file, as block() would have: error() is the first failure by position, and the file's
  // layers hear of each read in turn. The slots are left as they were. An exception from visit()
  // comes out here, once all threads are done.
  using WindowVisit = std::function<void(std::uint32_t firstBlock, std::uint32_t blocks, const std::uint8_t* bytes)>;
  void visitWindows(const WindowVisit& visit) const;

  const Status& error() const { return error_; }

 private:
  struct Slot {
    std::uint32_t window = UINT32_MAX;
    std::uint64_t lastUse = 0;
    std::vector<std::uint8_t> bytes;
  };
  struct Extent {
    std::uint32_t firstBlock = 0;  // 0-based
    std::uint32_t blocks = 0;
    std::uint64_t at = 0;          // byte offset in the file
    std::size_t length = 0;        // at most kWindowBytes
  };
  Extent extentOf(std::uint32_t window) const;
  std::uint32_t windowCount() const;
  void makeHot(std::uint32_t window) const;
  void load(Slot& slot, std::uint32_t window) const;
  // What a read of a window gave, as a pass sees it: the bytes not read zeroed and the rest
  // decrypted (fillIn), and the first failure kept (keepFailure).
  void fillIn(std::uint8_t* bytes, const Extent& e, std::size_t got) const;
  void keepFailure(const Extent& e, const Status& read, std::size_t got) const;
  void visitInParallel(const WindowVisit& visit) const;
  void releaseWindows();

  InputFile file_;
  std::uint64_t firstBlockAt_ = 0;
  std::uint32_t blockSize_ = 0;
  std::uint32_t blockCount_ = 0;
  std::uint32_t encryptionKey_ = 0;
  Cipher cipher_ = Cipher::kNumberedBlocks;
  std::uint32_t windowShift_ = 0;  // a window holds 2^windowShift_ blocks
  std::uint32_t windowMask_ = 0;
  mutable std::array<Slot, kSlots> slots_;
  mutable std::uint64_t clock_ = 0;
  mutable std::uint32_t hotWindow_ = UINT32_MAX;
  mutable const std::uint8_t* hotBytes_ = nullptr;
  mutable Status error_;
};

}  // namespace px
