/*
 * Implements the writer wrapper and the non-inline members of DeferredSyncs. Writers opened
 * through it mark the owner changed on every write, and their sync does nothing. Durability
 * therefore waits for barrier, which syncs each named directory's file system only when something
 * changed.
 */
#include "deferred_syncs.h"

namespace vell {

class DeferredSyncs::DeferredWriter final : public Writer {
 public:
  DeferredWriter(DeferredSyncs& owner, std::unique_ptr<Writer> inner) : owner_(owner), inner_(std::move(inner)) {}

  px::Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    // The change is marked before writing, so a write that fails partway still makes the next
    // barrier sync.
    owner_.changed();
    return inner_->writeAt(offset, bytes);
  }
  px::Status sync() override { return px::Status::success(); }  // the next barrier's
  px::Status close() override { return inner_->close(); }

 private:
  DeferredSyncs& owner_;
  std::unique_ptr<Writer> inner_;
};

px::Status DeferredSyncs::openForWriting(const std::string& path, px::CreateMode mode, std::unique_ptr<Writer>& out) {
  // Opening counts as a change even when nothing is written afterwards.
  changed();
  std::unique_ptr<Writer> inner;
  if (px::Status s = inner_.openForWriting(path, mode, inner); !s.ok()) return s;
  out = std::make_unique<DeferredWriter>(*this, std::move(inner));
  return px::Status::success();
}

px::Status DeferredSyncs::barrier(const std::set<std::string>& directories) {
  // exchange clears the flag atomically, so a change made by another thread during the syncs sets
  // it again and falls to the next barrier.
  if (!changed_.exchange(false)) return px::Status::success();
  for (const std::string& directory : directories)
    if (px::Status s = inner_.syncFileSystem(directory); !s.ok()) {
      changed_.store(true);  // not lasting yet: the next barrier tries again
      return s;
    }
  return px::Status::success();
}

}  // namespace vell
