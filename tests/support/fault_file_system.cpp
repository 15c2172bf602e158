/*
 * Wraps another FileSystem and sends each operation through admit() before forwarding it, so a
 * test can fail it or end the process at a chosen point. admit counts every event under one mutex,
 * per kind, overall and for mutating kinds. It then applies the FaultPlan (exit at the Nth
 * mutating operation, or fail the Nth operation of one kind or every one from the Nth on) and asks
 * the hook if the plan let the event through. The readers and writers this class hands out are
 * wrapped too, so their reads, writes and syncs share the same counts, and setPlan and setHook
 * restart the counting.
 */
#include "support/fault_file_system.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace px::test {

// Mutating kinds count toward abortAt and mutatingOperations; opens for reading, reads and locks
// do not.
bool isMutating(IoOp op) {
  switch (op) {
    case IoOp::kCreate: case IoOp::kWrite: case IoOp::kSync: case IoOp::kSyncDir: case IoOp::kSyncFs:
    case IoOp::kRename: case IoOp::kRemove: case IoOp::kTruncate: case IoOp::kMakeDir: case IoOp::kLink: case IoOp::kRemoveDir:
      return true;
    case IoOp::kOpenRead: case IoOp::kRead: case IoOp::kLock:
      return false;
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

class FaultFileSystem::FaultReader final : public FileSystem::Reader {
 public:
  FaultReader(FaultFileSystem& owner, std::unique_ptr<Reader> target, std::string path)
      : owner_(owner), target_(std::move(target)), path_(std::move(path)) {}

  Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    // got is zeroed first so a refused read reports no bytes.
    if (Status s = admitRead(offset, into.size()); !s.ok()) return s;
    return target_->readAt(offset, into, got);
  }
  std::uint64_t size() const override { return target_->size(); }
  // A read on another thread is one read as the plan and the hook count them (admit is locked).
  bool readsInParallel() const override { return target_->readsInParallel(); }
  Status readInParallel(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    if (Status s = admitRead(offset, into.size()); !s.ok()) return s;
    return target_->readInParallel(offset, into, got);
  }
  // accountRead forwards without admit, so it is neither counted nor failed.
  void accountRead(std::uint64_t offset, std::size_t length, const Status& status, std::size_t got) override {
    target_->accountRead(offset, length, status, got);
  }

 private:
  Status admitRead(std::uint64_t offset, std::size_t length) {
    IoEvent e;
    e.op = IoOp::kRead;
    e.path = path_;
    e.offset = offset;
    e.length = length;
    // A refused read reports kFileUnreadable with the "read" prefix.
    return owner_.admit(e, Code::kFileUnreadable, "read");
  }

  FaultFileSystem& owner_;
  std::unique_ptr<Reader> target_;
  std::string path_;
};

class FaultFileSystem::FaultWriter final : public FileSystem::Writer {
 public:
  FaultWriter(FaultFileSystem& owner, std::unique_ptr<Writer> target, std::string path)
      : owner_(owner), target_(std::move(target)), path_(std::move(path)) {}

  Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    IoEvent e;
    e.op = IoOp::kWrite;
    e.path = path_;
    e.offset = offset;
    e.length = bytes.size();
    // The bytes go with the event so a hook can decide by content.
    e.bytes = bytes;
    if (Status s = owner_.admit(e, Code::kFileWriteFailed, "write"); !s.ok()) return s;
    return target_->writeAt(offset, bytes);
  }
  Status sync() override {
    IoEvent e;
    e.op = IoOp::kSync;
    e.path = path_;
    if (Status s = owner_.admit(e, Code::kFileSyncFailed, "fsync"); !s.ok()) return s;
    return target_->sync();
  }
  // close is forwarded without being admitted or counted.
  Status close() override { return target_->close(); }

 private:
  FaultFileSystem& owner_;
  std::unique_ptr<Writer> target_;
  std::string path_;
};

namespace {
IoEvent eventOf(IoOp op, std::string_view path, std::string_view newPath = {}) {
  IoEvent e;
  e.op = op;
  e.path = path;
  e.newPath = newPath;
  return e;
}
}  // namespace

FaultFileSystem::FaultFileSystem(FileSystem& target) : target_(target) {}

// The caller holds mutex_; both setters call this under the lock.
void FaultFileSystem::restartCounts() {
  std::fill(std::begin(perKind_), std::end(perKind_), 0);
  all_ = 0;
  mutating_ = 0;
}

void FaultFileSystem::setPlan(std::optional<FaultPlan> plan) {
  std::lock_guard<std::mutex> lock(mutex_);
  plan_ = plan;
  // Counting starts over with each new plan, so failAt and abortAt count from this point.
  restartCounts();
}

void FaultFileSystem::setHook(FaultHook hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  hook_ = std::move(hook);
  restartCounts();
}

std::uint64_t FaultFileSystem::mutatingOperations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return mutating_;
}

Status FaultFileSystem::admit(IoEvent event, Code code, const char* what) {
  FaultAction action = FaultAction::kProceed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // perKind_ is indexed by the op's enum value; ofKind is 1-based, so the third write gets 3.
    const std::uint64_t ofKind = ++perKind_[static_cast<int>(event.op)];
    // index is the 1-based sequence number over all kinds that the hook sees.
    event.index = ++all_;
    const bool mutating = isMutating(event.op);
    if (mutating) ++mutating_;
    if (plan_) {
      const FaultPlan& p = *plan_;
      // _exit ends the process at once, without destructors or flushing, and the operation never
      // reaches the target. With abortAt 3, two mutating operations run and the third exits;
      // abortAt 0 turns this off.
      if (mutating && p.abortAt != 0 && mutating_ == p.abortAt) _exit(p.abortExitCode);
      // With failOp kWrite and failAt 2, only the second write fails; with failAllAfter, the
      // second and every later write fail. failAt 0 turns this off.
      if (event.op == p.failOp && p.failAt != 0 && (ofKind == p.failAt || (p.failAllAfter && ofKind > p.failAt)))
        action = FaultAction::kFail;
    }
    // The hook runs only when the plan let the event through, and it runs under the mutex, so it
    // must not call back into this object.
    if (action == FaultAction::kProceed && hook_) action = hook_(event);
  }
  // kAbort exits with 86 after the lock is released.
  if (action == FaultAction::kAbort) _exit(86);
  if (action == FaultAction::kFail)
    return Status::failure(code, std::string(event.path), std::string(what) + ": " + std::strerror(EIO));
  return Status::success();
}

Status FaultFileSystem::openForReading(const std::string& path, std::uint64_t maxBytes,
                                       std::unique_ptr<Reader>& out) {
  // out is reset first so a refused or failed open leaves it empty.
  out.reset();
  if (Status s = admit(eventOf(IoOp::kOpenRead, path), Code::kFileUnreadable, "open"); !s.ok()) return s;
  std::unique_ptr<Reader> opened;
  if (Status s = target_.openForReading(path, maxBytes, opened); !s.ok()) return s;
  // The wrapper keeps a reference to this object, so this object must outlive every reader it
  // hands out.
  out = std::make_unique<FaultReader>(*this, std::move(opened), path);
  return Status::success();
}

Status FaultFileSystem::map(const std::string& path, std::unique_ptr<Mapping>& out) {
  out.reset();
  // A mapping is admitted as an open for reading; accesses through the mapping are not counted.
  if (Status s = admit(eventOf(IoOp::kOpenRead, path), Code::kFileUnreadable, "open"); !s.ok()) return s;
  return target_.map(path, out);
}

Status FaultFileSystem::openForWriting(const std::string& path, CreateMode mode, std::unique_ptr<Writer>& out) {
  out.reset();
  // kExisting is reported as "open" and any other mode as "create", but both count as kCreate.
  const char* what = mode == CreateMode::kExisting ? "open" : "create";
  if (Status s = admit(eventOf(IoOp::kCreate, path), Code::kFileWriteFailed, what); !s.ok()) return s;
  std::unique_ptr<Writer> opened;
  if (Status s = target_.openForWriting(path, mode, opened); !s.ok()) return s;
  out = std::make_unique<FaultWriter>(*this, std::move(opened), path);
  return Status::success();
}

Status FaultFileSystem::truncate(const std::string& path, std::uint64_t size) {
  IoEvent e = eventOf(IoOp::kTruncate, path);
  // The new size travels in the event's offset.
  e.offset = size;
  if (Status s = admit(e, Code::kFileWriteFailed, "truncate"); !s.ok()) return s;
  return target_.truncate(path, size);
}

Status FaultFileSystem::syncFile(const std::string& path) {
  if (Status s = admit(eventOf(IoOp::kSync, path), Code::kFileSyncFailed, "fsync"); !s.ok()) return s;
  return target_.syncFile(path);
}

Status FaultFileSystem::syncDirectory(const std::string& path) {
  if (Status s = admit(eventOf(IoOp::kSyncDir, path), Code::kFileSyncFailed, "fsync"); !s.ok()) return s;
  return target_.syncDirectory(path);
}

Status FaultFileSystem::syncFileSystem(const std::string& path) {
  if (Status s = admit(eventOf(IoOp::kSyncFs, path), Code::kFileSyncFailed, "syncfs"); !s.ok()) return s;
  return target_.syncFileSystem(path);
}

Status FaultFileSystem::rename(const std::string& from, const std::string& to) {
  // rename and link carry the destination in newPath.
  if (Status s = admit(eventOf(IoOp::kRename, from, to), Code::kFileRenameFailed, "rename"); !s.ok()) return s;
  return target_.rename(from, to);
}

Status FaultFileSystem::link(const std::string& from, const std::string& to) {
  if (Status s = admit(eventOf(IoOp::kLink, from, to), Code::kFileWriteFailed, "link"); !s.ok()) return s;
  return target_.link(from, to);
}

Status FaultFileSystem::remove(const std::string& path, bool missingOk) {
  if (Status s = admit(eventOf(IoOp::kRemove, path), Code::kFileRemoveFailed, "remove"); !s.ok()) return s;
  return target_.remove(path, missingOk);
}

// Asking changes nothing and is not counted.
Status FaultFileSystem::mayReplace(const std::string& path) { return target_.mayReplace(path); }

Status FaultFileSystem::makeDirectory(const std::string& path) {
  if (Status s = admit(eventOf(IoOp::kMakeDir, path), Code::kDirectoryUnwritable, "mkdir"); !s.ok()) return s;
  return target_.makeDirectory(path);
}

Status FaultFileSystem::removeDirectory(const std::string& path) {
  if (Status s = admit(eventOf(IoOp::kRemoveDir, path), Code::kFileRemoveFailed, "rmdir"); !s.ok()) return s;
  return target_.removeDirectory(path);
}

// Looking around changes nothing and is not counted.
std::optional<EntryInfo> FaultFileSystem::entryInfo(const std::string& path) { return target_.entryInfo(path); }

Status FaultFileSystem::listDirectory(const std::string& path, std::vector<std::string>& names) {
  return target_.listDirectory(path, names);
}

Status FaultFileSystem::resolveDirectory(const std::string& path, std::string& out) {
  return target_.resolveDirectory(path, out);
}

Status FaultFileSystem::lock(const std::string& path, LockMode mode, std::unique_ptr<Lock>& out) {
  out.reset();
  // A lock is counted per kind but not as mutating; a refusal reports kFileUnreadable.
  if (Status s = admit(eventOf(IoOp::kLock, path), Code::kFileUnreadable, "lock"); !s.ok()) return s;
  return target_.lock(path, mode, out);
}

}  // namespace px::test
