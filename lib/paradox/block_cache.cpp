#include "paradox/block_cache.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "crypt.h"

namespace px {
namespace {

// Spare window buffers, each kWindowBytes long; fresh pages cost more than reading into used ones.
struct WindowPool {
  static constexpr std::size_t kSpare = 4 * BlockCache::kSlots;
  std::mutex mutex;
  std::vector<std::vector<std::uint8_t>> spare;
};
WindowPool& windowPool() {
  static WindowPool* pool = new WindowPool;  // never destroyed: caches may go at exit
  return *pool;
}

std::vector<std::uint8_t> takeWindow() {
  WindowPool& pool = windowPool();
  {
    std::lock_guard<std::mutex> lock(pool.mutex);
    if (!pool.spare.empty()) {
      std::vector<std::uint8_t> w = std::move(pool.spare.back());
      pool.spare.pop_back();
      return w;
    }
  }
  return std::vector<std::uint8_t>(BlockCache::kWindowBytes);
}

void giveBack(std::vector<std::uint8_t>& w) {
  if (w.size() != BlockCache::kWindowBytes) return;
  WindowPool& pool = windowPool();
  std::lock_guard<std::mutex> lock(pool.mutex);
  if (pool.spare.size() < WindowPool::kSpare) pool.spare.push_back(std::move(w));
}

}  // namespace

BlockCache& BlockCache::operator=(BlockCache&& other) noexcept {
  if (this != &other) {
    releaseWindows();
    file_ = std::move(other.file_);
    firstBlockAt_ = other.firstBlockAt_;
    blockSize_ = other.blockSize_;
    blockCount_ = other.blockCount_;
    encryptionKey_ = other.encryptionKey_;
    cipher_ = other.cipher_;
    windowShift_ = other.windowShift_;
    windowMask_ = other.windowMask_;
    slots_ = std::move(other.slots_);
    clock_ = other.clock_;
    hotWindow_ = other.hotWindow_;
    hotBytes_ = other.hotBytes_;
    error_ = std::move(other.error_);
    other.hotWindow_ = UINT32_MAX;
    other.hotBytes_ = nullptr;
  }
  return *this;
}

BlockCache::~BlockCache() { releaseWindows(); }

void BlockCache::releaseWindows() {
  for (Slot& s : slots_) {
    giveBack(s.bytes);
    s = Slot{};
  }
  hotWindow_ = UINT32_MAX;
  hotBytes_ = nullptr;
}

void BlockCache::attach(InputFile file, std::uint64_t firstBlockAt, std::uint32_t blockSize,
                        std::uint32_t blockCount, std::uint32_t encryptionKey, Cipher cipher) {
  file_ = std::move(file);
  firstBlockAt_ = firstBlockAt;
  blockSize_ = std::max<std::uint32_t>(blockSize, 1);
  blockCount_ = blockCount;
  encryptionKey_ = encryptionKey;
  cipher_ = cipher;
  // As many blocks per window as fit kWindowBytes, a power of two so that finding a block's
  // window is a shift; never more than the file has.
  windowShift_ = 0;
  while ((std::size_t{blockSize_} << (windowShift_ + 1)) <= kWindowBytes &&
         (std::uint64_t{1} << windowShift_) < blockCount_)
    ++windowShift_;
  windowMask_ = (1u << windowShift_) - 1;
  releaseWindows();
  clock_ = 0;
  error_ = Status::success();
}

void BlockCache::makeHot(std::uint32_t window) const {
  Slot* chosen = nullptr;
  for (Slot& s : slots_)
    if (s.window == window) chosen = &s;
  if (chosen == nullptr) {
    chosen = &*std::min_element(slots_.begin(), slots_.end(),
                                [](const Slot& a, const Slot& b) { return a.lastUse < b.lastUse; });
    load(*chosen, window);
  }
  chosen->lastUse = ++clock_;
  hotWindow_ = window;
  hotBytes_ = chosen->bytes.data();
}

void BlockCache::load(Slot& slot, std::uint32_t window) const {
  const std::uint32_t first = window << windowShift_;  // 0-based block index
  const std::uint32_t blocks = std::min<std::uint32_t>(windowMask_ + 1, blockCount_ > first ? blockCount_ - first : 1);
  const std::size_t length = std::size_t{blocks} * blockSize_;  // at most kWindowBytes
  if (slot.bytes.empty()) slot.bytes = takeWindow();
  slot.window = window;
  const std::uint64_t at = firstBlockAt_ + std::uint64_t{first} * blockSize_;
  std::size_t got = 0;
  const Status s = file_.readAt(at, {slot.bytes.data(), length}, got);
  // What the file no longer has (or would not give) reads as zero; the first failure is kept.
  std::memset(slot.bytes.data() + got, 0, length - got);
  const std::uint64_t expected = std::min<std::uint64_t>(length, file_.size() > at ? file_.size() - at : 0);
  if (error_.ok() && !s.ok()) error_ = s;
  if (error_.ok() && got < expected)
    error_ = Status::failure(Code::kFileUnreadable, file_.path(),
                             "the file ended at byte " + std::to_string(at + got) + " while " +
                                 std::to_string(file_.size()) + " bytes were there when it was opened");
  if (encryptionKey_ == 0) return;
  // The memo transform goes by 256-byte units counted from the start of the file, and windows
  // start at a multiple of 256: what was read is decrypted as one run.
  if (cipher_ == Cipher::kMemo) {
    decryptMemo({slot.bytes.data(), got}, encryptionKey_);
    return;
  }
  // A block cut short by the end of the file is decrypted as far as it goes, as a whole-file read
  // would: the transform works in whole units, and padding must not join a cut one.
  for (std::uint32_t b = 0; b < blocks; ++b) {
    const std::uint64_t start = std::uint64_t{b} * blockSize_;
    if (start >= got) break;
    const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, got - start));
    decryptBlock({slot.bytes.data() + start, present}, encryptionKey_, first + b + 1);
  }
}

}  // namespace px
