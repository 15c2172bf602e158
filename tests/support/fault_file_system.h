// A file system for tests that passes every operation on to another one (the disk by default) and
// can fail it, or end the process at it, first. A scripted stand-in: a real disk cannot be made to
// fail the third rename or lose power at the tenth write on cue, and these are the paths a
// rebuild must survive.
//
// Tests give it to the operation under test (OpenOptions, WriterOptions, VerifyRequest,
// RebuildRequest, vell::setAbiFileSystem); nothing else in the process sees it. The hook is told
// each operation with what it would change (the bytes of a write, the new name of a rename), so a
// recording or a power-loss file system (one that keeps per file what was synced and drops the rest,
// and the directory entries not yet synced, at a crash point) is a hook on this one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/file_system.h"

namespace px::test {

enum class IoOp : std::uint8_t {
  kOpenRead,    // opening a file to read or map it
  kCreate,      // opening a file to write it (creating, truncating, or in place)
  kRead,        // one readAt (or readInParallel, on whichever thread makes it)
  kWrite,       // one writeAt (an OutputFile makes one per flush of its buffer)
  kSync,        // sync of a file
  kSyncDir,     // sync of a directory
  kSyncFs,      // sync of the whole file system that holds a directory
  kRename,
  kRemove,
  kTruncate,
  kLock,
  kMakeDir,
  kLink,        // a second name for a file
  kRemoveDir,
};

// Operations that change the disk: all but kOpenRead, kRead and kLock. Only these are counted for
// FaultPlan::abortAt.
bool isMutating(IoOp op);

enum class FaultAction : std::uint8_t {
  kProceed,  // do the operation
  kFail,     // do nothing and report failure (EIO) as the real call would
  kAbort,    // end the process at once (_exit, no flushing, no destructors): a simulated crash
};

// A simple plan: fail the Nth operation of one kind and/or end the process at the Nth mutating
// operation. Counts start at 1 and run from the moment the plan is set; 0 means "never".
struct FaultPlan {
  IoOp failOp = IoOp::kWrite;
  std::uint64_t failAt = 0;     // the failAt-th operation of kind failOp fails
  bool failAllAfter = false;    // and every later one of that kind too
  std::uint64_t abortAt = 0;    // the abortAt-th mutating operation (any kind) ends the process
  int abortExitCode = 86;
};

// One operation, as the hook sees it before it happens.
struct IoEvent {
  IoOp op = IoOp::kRead;
  std::string_view path;                // the file or directory; for kRename and kLink the old name
  std::string_view newPath;             // kRename, kLink: the new name
  std::uint64_t offset = 0;             // kRead, kWrite; kTruncate: the new size
  std::uint64_t length = 0;             // kRead: bytes asked for; kWrite: bytes.size()
  std::span<const std::uint8_t> bytes;  // kWrite: what is written
  std::uint64_t index = 0;              // 1-based among all operations since the plan or hook was set
};

// Called before each operation, after the plan (which comes first). It may call the target file
// system, never this one.
using FaultHook = std::function<FaultAction(const IoEvent& event)>;

class FaultFileSystem : public FileSystem {
 public:
  // `target` does the operations; it must outlive this object, and this object every file it opened.
  explicit FaultFileSystem(FileSystem& target = FileSystem::posix());

  // Sets (or with nullopt clears) the plan, and starts the counts afresh.
  void setPlan(std::optional<FaultPlan> plan);
  // Sets (or with an empty function clears) the hook, and starts the counts afresh.
  void setHook(FaultHook hook);
  // Mutating operations since the plan or hook was last set (or since construction): how many
  // stopping points a run has.
  std::uint64_t mutatingOperations() const;
  FileSystem& target() const { return target_; }

  Status openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) override;
  Status map(const std::string& path, std::unique_ptr<Mapping>& out) override;
  Status openForWriting(const std::string& path, CreateMode mode, std::unique_ptr<Writer>& out) override;
  Status truncate(const std::string& path, std::uint64_t size) override;
  Status syncFile(const std::string& path) override;
  Status syncDirectory(const std::string& path) override;
  Status syncFileSystem(const std::string& path) override;
  Status rename(const std::string& from, const std::string& to) override;
  Status link(const std::string& from, const std::string& to) override;
  Status remove(const std::string& path, bool missingOk = true) override;
  Status mayReplace(const std::string& path) override;
  Status makeDirectory(const std::string& path) override;
  Status removeDirectory(const std::string& path) override;
  std::optional<EntryInfo> entryInfo(const std::string& path) override;
  Status listDirectory(const std::string& path, std::vector<std::string>& names) override;
  Status resolveDirectory(const std::string& path, std::string& out) override;
  Status lock(const std::string& path, LockMode mode, std::unique_ptr<Lock>& out) override;

 private:
  class FaultReader;
  class FaultWriter;

  // Asks the plan and the hook about `event`: a failure to report (as the real call would, with
  // `code` and `what`) or success to go on. Ends the process when either says so.
  Status admit(IoEvent event, Code code, const char* what);
  void restartCounts();

  FileSystem& target_;
  mutable std::mutex mutex_;
  std::optional<FaultPlan> plan_;
  FaultHook hook_;
  std::uint64_t perKind_[16] = {};
  std::uint64_t all_ = 0;
  std::uint64_t mutating_ = 0;
};

}  // namespace px::test
