#include "paradox/block_cache.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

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

BlockCache::Extent BlockCache::extentOf(std::uint32_t window) const {
  Extent e;
  e.firstBlock = window << windowShift_;
  e.blocks = std::min<std::uint32_t>(windowMask_ + 1, blockCount_ > e.firstBlock ? blockCount_ - e.firstBlock : 1);
  e.length = std::size_t{e.blocks} * blockSize_;
  e.at = firstBlockAt_ + std::uint64_t{e.firstBlock} * blockSize_;
  return e;
}

std::uint32_t BlockCache::windowCount() const {
  return blockCount_ == 0 ? 0 : ((blockCount_ - 1) >> windowShift_) + 1;
}

void BlockCache::load(Slot& slot, std::uint32_t window) const {
  const Extent e = extentOf(window);
  if (slot.bytes.empty()) slot.bytes = takeWindow();
  slot.window = window;
  std::size_t got = 0;
  const Status s = file_.readAt(e.at, {slot.bytes.data(), e.length}, got);
  fillIn(slot.bytes.data(), e, got);
  keepFailure(e, s, got);
}

void BlockCache::fillIn(std::uint8_t* bytes, const Extent& e, std::size_t got) const {
  // What the file no longer has (or would not give) reads as zero.
  std::memset(bytes + got, 0, e.length - got);
  if (encryptionKey_ == 0) return;
  // The memo transform goes by 256-byte units counted from the start of the file, and windows
  // start at a multiple of 256: what was read is decrypted as one run.
  if (cipher_ == Cipher::kMemo) {
    decryptMemo({bytes, got}, encryptionKey_);
    return;
  }
  // A block cut short by the end of the file is decrypted as far as it goes, as a whole-file read
  // would: the transform works in whole units, and padding must not join a cut one.
  for (std::uint32_t b = 0; b < e.blocks; ++b) {
    const std::uint64_t start = std::uint64_t{b} * blockSize_;
    if (start >= got) break;
    const std::size_t present = static_cast<std::size_t>(std::min<std::uint64_t>(blockSize_, got - start));
    decryptBlock({bytes + start, present}, encryptionKey_, e.firstBlock + b + 1);
  }
}

void BlockCache::keepFailure(const Extent& e, const Status& read, std::size_t got) const {
  if (!error_.ok()) return;
  const std::uint64_t expected = std::min<std::uint64_t>(e.length, file_.size() > e.at ? file_.size() - e.at : 0);
  if (!read.ok())
    error_ = read;
  else if (got < expected)
    error_ = Status::failure(Code::kFileUnreadable, file_.path(),
                             "the file ended at byte " + std::to_string(e.at + got) + " while " +
                                 std::to_string(file_.size()) + " bytes were there when it was opened");
}

void BlockCache::visitWindows(const WindowVisit& visit) const {
  const std::uint32_t windows = windowCount();
  if (windows >= kParallelWindows && file_.readsInParallel()) {
    visitInParallel(visit);
    return;
  }
  for (std::uint32_t w = 0; w < windows; ++w) {
    const Extent e = extentOf(w);
    visit(e.firstBlock + 1, e.blocks, block(e.firstBlock + 1));
  }
}

// Each thread takes the next window not yet taken, reads it into a buffer of its own and visits
// it; the reads' outcomes wait in a list by window until all are done.
void BlockCache::visitInParallel(const WindowVisit& visit) const {
  struct Outcome {
    Status status;
    std::size_t got = 0;
  };
  const std::uint32_t windows = windowCount();
  std::vector<Outcome> outcomes(windows);
  std::atomic<std::uint32_t> next{0};
  std::exception_ptr thrown;
  std::mutex thrownMutex;
  auto work = [&] {
    std::vector<std::uint8_t> bytes = takeWindow();
    try {
      for (std::uint32_t w; (w = next.fetch_add(1, std::memory_order_relaxed)) < windows;) {
        const Extent e = extentOf(w);
        Outcome& o = outcomes[w];
        o.status = file_.readInParallel(e.at, {bytes.data(), e.length}, o.got);
        fillIn(bytes.data(), e, o.got);
        visit(e.firstBlock + 1, e.blocks, bytes.data());
      }
    } catch (...) {
      next.store(windows, std::memory_order_relaxed);  // the others stop at their next window
      std::lock_guard<std::mutex> lock(thrownMutex);
      if (!thrown) thrown = std::current_exception();
    }
    giveBack(bytes);
  };
  std::vector<std::thread> helpers;
  for (unsigned i = 0; i < kHelperThreads; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the caller's own does the rest
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
  if (thrown) std::rethrow_exception(thrown);
  for (std::uint32_t w = 0; w < windows; ++w) {
    const Extent e = extentOf(w);
    file_.accountRead(e.at, e.length, outcomes[w].status, outcomes[w].got);
    keepFailure(e, outcomes[w].status, outcomes[w].got);
  }
}

}  // namespace px
