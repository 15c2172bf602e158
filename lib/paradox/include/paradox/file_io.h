// The one door between the format library (and the libraries above it) and the disk.
//
// Every read, write, sync, rename, remove and lock of a table file goes through here, so that a
// test can make any one of those operations fail, or stop the process at it, through the fault
// seam below. Paths are native UTF-8 paths with '/' separators: callers holding code-page-932 text
// convert it with nativePath() (codepage.h) before they reach this layer.
//
// Errors come back as Status (never as exceptions); `where` is the path, `what` the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/status.h"

namespace px {

// ---------------------------------------------------------------------------------------------
// Fault seam. Process-wide; meant for tests only. With no plan and no hook set (the default), the
// seam costs one relaxed check per operation and changes nothing.

enum class IoOp : std::uint8_t {
  kOpenRead,    // opening a file to read or map it
  kCreate,      // creating / truncating a file to write it
  kRead,
  kWrite,       // one write system call (a buffered writer counts one per flush)
  kSync,        // fsync of a file
  kSyncDir,     // fsync of a directory
  kRename,
  kRemove,
  kTruncate,
  kLock,
  kMakeDir,
  kLink,        // a second name for a file
};

// Operations that change the disk: kCreate, kWrite, kSync, kSyncDir, kRename, kRemove, kTruncate,
// kMakeDir, kLink. Only these are counted for FaultPlan::abortAt.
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

// Sets (or with nullopt clears) the plan and resets the counters.
void setFaultPlan(std::optional<FaultPlan> plan);

// A general hook, consulted after the plan: called before each operation with its kind, the path
// and the 1-based index of that operation among all operations since the hook was set. An empty
// function clears it. The hook must not call back into this layer.
using FaultHook = std::function<FaultAction(IoOp op, std::string_view path, std::uint64_t index)>;
void setFaultHook(FaultHook hook);

// Number of mutating operations since the plan or hook was last set (or since start).
// A crash test uses it to know how many stopping points a run has.
std::uint64_t mutatingOperationCount();

// ---------------------------------------------------------------------------------------------
// Reading.

// A whole file, read-only, memory-mapped (an empty file maps to an empty span). The bytes stay
// valid until the object is destroyed or moved from. The file may change under a mapping if
// another process writes it; readers treat the bytes as untrusted anyway.
class MappedFile {
 public:
  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // kFileNotFound when there is no such file, kFileUnreadable for any other failure.
  static Status open(const std::string& path, MappedFile& out);

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::string path_;
};

// A file open for reading at any offset, a piece at a time (each read is one kRead operation).
// The file stays open until the object is destroyed or moved from.
class InputFile {
 public:
  InputFile() = default;
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // kFileNotFound, kFileUnreadable (also for a file above maxBytes, or one that is no plain file).
  static Status open(const std::string& path, InputFile& out, std::uint64_t maxBytes = std::uint64_t{1} << 32);

  // Fills `into` from `offset` on; `got` is how much the file had there (less at its end).
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) const;
  std::uint64_t size() const { return size_; }  // as it was when opened
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::string path_;
};

// Reads the whole file into `out` (replacing its contents). Refuses (kFileUnreadable) a file larger
// than maxBytes, so a caller never allocates more than it planned for.
Status readFile(const std::string& path, std::vector<std::uint8_t>& out,
                std::uint64_t maxBytes = std::uint64_t{1} << 32);

// ---------------------------------------------------------------------------------------------
// Writing.

enum class CreateMode : std::uint8_t {
  kNew,       // fail if the file exists
  kReplace,   // create or truncate
};

// A file being written. Writes are buffered (bufferBytes, at least 4 KB); each flush of the buffer
// is one kWrite operation. Nothing is durable until sync() returns success. The destructor closes
// the file without syncing and without reporting errors: call close() to see them.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  static Status create(const std::string& path, CreateMode mode, OutputFile& out,
                       std::size_t bufferBytes = std::size_t{1} << 20);

  // Appends at the current end of what was written so far.
  Status append(std::span<const std::uint8_t> bytes);
  // Writes at an absolute offset: into the buffer when the bytes there are still in it, else
  // after flushing it. Used to put a header or a block in place once it is complete.
  Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Bytes appended so far (the position of the next append).
  std::uint64_t position() const { return position_; }
  Status flush();
  Status sync();   // flush + fsync
  Status close();  // flush + close (no fsync)
  bool isOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;   // logical end of the appended data
  std::uint64_t flushedTo_ = 0;  // file offset where the buffer starts
};

// Writes a whole file in one go (create/replace, write, optionally fsync, close).
Status writeFile(const std::string& path, std::span<const std::uint8_t> bytes, CreateMode mode,
                 bool sync);

// Overwrites bytes of an existing file in place (no truncation, no sync). For tests and fixture
// damage; the format library itself never patches a table in place.
Status patchFile(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes);

Status truncateFile(const std::string& path, std::uint64_t size);
Status syncFile(const std::string& path);
Status syncDirectory(const std::string& dirPath);
// rename(2): atomic replacement of `to` when both are in one file system.
Status renameFile(const std::string& from, const std::string& to);
// A second name for an existing file (link(2)), within one file system; the file's bytes are
// not copied. kFileWriteFailed when the file system refuses (no links there, another device).
Status linkFile(const std::string& from, const std::string& to);
// Copies a file into a new one (`to` must not exist), a window at a time, and syncs the copy.
Status copyFile(const std::string& from, const std::string& to);
// kFileRemoveFailed on failure; a missing file is success when missingOk.
Status removeFile(const std::string& path, bool missingOk = true);
// Creates one directory level; an existing directory is success.
Status makeDirectory(const std::string& path);

// ---------------------------------------------------------------------------------------------
// Looking around.

bool fileExists(const std::string& path);
std::optional<std::uint64_t> fileSize(const std::string& path);
// Names (not paths) of the entries of a directory, unsorted. kDirectoryNotFound when absent.
Status listDirectory(const std::string& dirPath, std::vector<std::string>& names);

// "dir/name.DB" -> "dir"; a path without '/' -> ".".
std::string parentDirectory(const std::string& path);
// "dir/name.DB" -> "name.DB".
std::string baseName(const std::string& path);

// The file beside `path` with the same base name and the given extension ("PX", "MB", "X02",
// "XG0" ...), matched without regard to ASCII case (tables travel between systems that ignore
// case: "fk1.px" next to "fk1.db"). nullopt when there is none.
std::optional<std::string> findCompanion(const std::string& path, std::string_view extension);

// ---------------------------------------------------------------------------------------------
// Advisory locks: open-file-description locks (fcntl F_OFD_SETLK) over the whole file, so they
// are per open file (not per process) and conflict between processes and between two FileLocks of
// one process alike. A lock lasts until the object is destroyed or release() is called.

enum class LockMode : std::uint8_t { kShared, kExclusive };

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Never waits. kTableInUse when another holder conflicts; kFileNotFound when the file is absent
  // (a lock never creates a file); kFileUnreadable for other failures.
  static Status acquire(const std::string& path, LockMode mode, FileLock& out);
  void release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace px
