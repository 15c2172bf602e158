#include "paradox/block_cache.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "paradox/crypt.h"

namespace px {

void BlockCache::attach(InputFile file, std::uint64_t firstBlockAt, std::uint32_t blockSize,
                        std::uint32_t blockCount, std::uint32_t encryptionKey) {
  file_ = std::move(file);
  firstBlockAt_ = firstBlockAt;
  blockSize_ = std::max<std::uint32_t>(blockSize, 1);
  blockCount_ = blockCount;
  encryptionKey_ = encryptionKey;
  // As many blocks per window as fit kWindowBytes, a power of two so that finding a block's
  // window is a shift; never more than the file has.
  windowShift_ = 0;
  while ((std::size_t{blockSize_} << (windowShift_ + 1)) <= kWindowBytes &&
         (std::uint64_t{1} << windowShift_) < blockCount_)
    ++windowShift_;
  windowMask_ = (1u << windowShift_) - 1;
  for (Slot& s : slots_) s = Slot{};
  clock_ = 0;
  hotWindow_ = UINT32_MAX;
  hotBytes_ = nullptr;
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
  const std::size_t length = std::size_t{blocks} * blockSize_;
  slot.bytes.resize(std::max(slot.bytes.size(), length));
  slot.window = window;
  const std::uint64_t at = firstBlockAt_ + std::uint64_t{first} * blockSize_;
  std::size_t got = 0;
  const Status s = file_.readAt(at, {slot.bytes.data(), length}, got);
  // What the file no longer has (or would not give) reads as zero; the first failure is kept.
  std::memset(slot.bytes.data() + got, 0, slot.bytes.size() - got);
  const std::uint64_t expected = std::min<std::uint64_t>(length, file_.size() > at ? file_.size() - at : 0);
  if (error_.ok() && !s.ok()) error_ = s;
  if (error_.ok() && got < expected)
    error_ = Status::failure(Code::kFileUnreadable, file_.path(),
                             "the file ended at byte " + std::to_string(at + got) + " while " +
                                 std::to_string(file_.size()) + " bytes were there when it was opened");
  if (encryptionKey_ == 0) return;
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
