// The file system the libraries read and write through.
//
// Every open, read, write, sync, rename, link, remove, directory change and lock that the format
// library and the table-utility library make is a call on the FileSystem their operation was
// given (the options of an open or a write, the request of a verification or a rebuild). The
// program gives them FileSystem::posix(); a test gives them one that fails or stops chosen
// operations, or keeps only what was synced, by wrapping another. file_io.h has the handles the
// libraries hold (InputFile, OutputFile, MappedFile, FileLock) and the helpers built on these calls.
//
// Paths are native UTF-8 paths with '/' separators: callers holding code-page-932 text convert it
// with nativePath() (codepage.h) first. Errors come back as Status (never as exceptions); `where` is
// the path, `what` the system's text. Each call is one operation of the layer; the costly part of
// reading and writing (whole windows and buffers) is the caller's, so a call per window is the rate.
//
// No write follows a symbolic link. Whatever creates, opens for writing, truncates, syncs, renames,
// links, removes, makes or removes a directory, or takes an exclusive lock reaches its file one
// directory at a time from the root (or the working directory), never through a link: a link on
// the way, or as the file itself, is refused with a status naming it. A caller that was given a
// path with links in it (the table's own directory as the operator named it) resolves it first
// with resolveDirectory(), and writes below the result. Reading follows links, as opening would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/status.h"

namespace px {

enum class CreateMode : std::uint8_t {
  kNew,       // fail if the file exists
  kReplace,   // create or truncate
  kExisting,  // open a file that exists, keeping its bytes (to change some in place)
};

enum class LockMode : std::uint8_t { kShared, kExclusive };

enum class EntryKind : std::uint8_t { kFile, kDirectory, kOther };

struct EntryInfo {
  EntryKind kind = EntryKind::kOther;  // of what the path leads to, links followed
  std::uint64_t size = 0;              // of a file
  bool link = false;                   // the path itself is a symbolic link
};

class FileSystem {
 public:
  // A file open for reading at any offset. Closed when destroyed.
  class Reader {
   public:
    virtual ~Reader() = default;
    // Fills `into` from `offset` on; `got` is how much the file had there (less at its end).
    virtual Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) = 0;
    virtual std::uint64_t size() const = 0;  // as it was when opened

    // Reading on other threads (BlockCache::visitWindows). readInParallel() may run on several
    // threads at once, beside the caller's other calls on this reader, and reads as readAt does but
    // tells nobody: the caller then calls accountRead() with what each read said, on its own thread
    // and in the order of the file, and a layer that keeps account of reads (a watch) does it then,
    // as readAt would have. A layer that cannot be read from other threads keeps readsInParallel()
    // false, and its files are read on the caller's thread.
    virtual bool readsInParallel() const { return false; }
    virtual Status readInParallel(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got);
    virtual void accountRead(std::uint64_t /*offset*/, std::size_t /*length*/, const Status& /*status*/,
                             std::size_t /*got*/) {}
  };

  // A file open for writing, unbuffered: each writeAt is one write of the layer. Destroying it
  // closes it without syncing and without reporting errors: close() reports them.
  class Writer {
   public:
    virtual ~Writer() = default;
    virtual Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual Status sync() = 0;
    virtual Status close() = 0;
  };

  // A whole file mapped read-only; unmapped when destroyed.
  class Mapping {
   public:
    virtual ~Mapping() = default;
    virtual std::span<const std::uint8_t> bytes() const = 0;
  };

  // An advisory lock over a whole file, held until destroyed.
  class Lock {
   public:
    virtual ~Lock() = default;
  };

  virtual ~FileSystem() = default;

  // The process's own file system, the default of every operation. Lives as long as the process.
  static FileSystem& posix();

  // Reading. kFileNotFound when there is no such file; kFileUnreadable for other failures, for a
  // file larger than maxBytes and for anything that is no plain file (a directory, a device, a
  // pipe: nothing a reader could block on).
  virtual Status openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) = 0;
  virtual Status map(const std::string& path, std::unique_ptr<Mapping>& out) = 0;

  // Writing. kFileWriteFailed when the file cannot be opened so (kFileNotFound: kExisting and no
  // such file). A new file is not durable until it is synced and so is its directory.
  virtual Status openForWriting(const std::string& path, CreateMode mode, std::unique_ptr<Writer>& out) = 0;
  virtual Status truncate(const std::string& path, std::uint64_t size) = 0;
  virtual Status syncFile(const std::string& path) = 0;
  virtual Status syncDirectory(const std::string& path) = 0;
  // Everything written to the file system that holds `path` (a directory) lasts once this returns
  // success (syncfs(2)): one barrier for many files, where a sync per file would cost a disk flush
  // each. kFileSyncFailed.
  virtual Status syncFileSystem(const std::string& path) = 0;
  // rename(2): atomic replacement of `to` when both are in one file system. kFileRenameFailed.
  virtual Status rename(const std::string& from, const std::string& to) = 0;
  // A second name for an existing file (link(2)), within one file system; the bytes are not
  // copied. kFileWriteFailed when the file system refuses (no links there, another device).
  virtual Status link(const std::string& from, const std::string& to) = 0;
  // kFileRemoveFailed on failure; a missing file is success when missingOk.
  virtual Status remove(const std::string& path, bool missingOk = true) = 0;
  // Whether this process may now rename onto or remove `path` (which need not exist): the rights
  // on its directory, and a sticky directory's rule that only owners replace a file. Changes
  // nothing. kFileRenameFailed naming what stops it.
  virtual Status mayReplace(const std::string& path) = 0;
  // One directory level; an existing directory is success. kDirectoryUnwritable.
  virtual Status makeDirectory(const std::string& path) = 0;
  // An empty directory. kFileRemoveFailed.
  virtual Status removeDirectory(const std::string& path) = 0;

  // Looking around. nullopt when nothing is there (or it cannot be looked at); a dangling link is
  // kOther with `link` set.
  virtual std::optional<EntryInfo> entryInfo(const std::string& path) = 0;
  // The directory `path` names as an absolute path without links, "." or ".." (realpath(3)): where
  // writes below it may start. kDirectoryNotFound when it is no directory.
  virtual Status resolveDirectory(const std::string& path, std::string& out) = 0;
  // Names (not paths) of the entries of a directory, unsorted. kDirectoryNotFound when absent.
  virtual Status listDirectory(const std::string& path, std::vector<std::string>& names) = 0;
  // The names listDirectory gives whose stem (familyStem) is `stem` in any ASCII letter case: the
  // files of one table, sorted by their bytes. Looking up a table among many is this, not the whole
  // listing: a file system that keeps listings answers it without copying and sorting them.
  virtual Status listFamily(const std::string& path, std::string_view stem, std::vector<std::string>& names);

  // Never waits. An exclusive lock opens the file for writing, so it never follows a link; a
  // shared one does. kTableInUse when another holder conflicts; kFileNotFound when the file is absent
  // (a lock never creates a file); kFileUnreadable for other failures.
  virtual Status lock(const std::string& path, LockMode mode, std::unique_ptr<Lock>& out) = 0;

  // A plain file is there (following symbolic links, as opening it would).
  bool fileExists(const std::string& path);
  bool directoryExists(const std::string& path);
  std::optional<std::uint64_t> fileSize(const std::string& path);
};

// A name's part before its last '.', the whole name when it has none: "ORDERS.X02" -> "ORDERS".
std::string_view familyStem(std::string_view name);
// The same letters, ASCII case aside (names of files that travel between systems that ignore case).
bool equalNoCase(std::string_view a, std::string_view b);

}  // namespace px
