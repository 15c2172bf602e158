// The handles the libraries hold on files, and the whole-file helpers, all on a FileSystem
// (file_system.h): the one door between the libraries and the disk.
//
// Errors come back as Status (never as exceptions); `where` is the path, `what` the system's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/status.h"

namespace px {

// ---------------------------------------------------------------------------------------------
// Reading.

// A whole file, read-only, memory-mapped (an empty file maps to an empty span). The bytes stay
// valid until the object is destroyed or moved from. The file may change under a mapping if
// another process writes it; readers treat the bytes as untrusted anyway.
class MappedFile {
 public:
  // kFileNotFound when there is no such file, kFileUnreadable for any other failure.
  static Status open(FileSystem& fileSystem, const std::string& path, MappedFile& out);

  std::span<const std::uint8_t> bytes() const {
    return mapping_ ? mapping_->bytes() : std::span<const std::uint8_t>();
  }
  std::uint64_t size() const { return bytes().size(); }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<FileSystem::Mapping> mapping_;
  std::string path_;
};

// A file open for reading at any offset, a piece at a time (each readAt is one read of the file
// system). The file stays open until the object is destroyed or moved from.
class InputFile {
 public:
  // kFileNotFound, kFileUnreadable (also for a file above maxBytes, or one that is no plain file).
  static Status open(FileSystem& fileSystem, const std::string& path, InputFile& out,
                     std::uint64_t maxBytes = std::uint64_t{1} << 32);

  // Fills `into` from `offset` on; `got` is how much the file had there (less at its end).
  Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) const;
  std::uint64_t size() const { return reader_ ? reader_->size() : 0; }  // as it was when opened
  // Reading on other threads (FileSystem::Reader::readInParallel): whether the file's layers
  // allow it, the read itself, and the account of it, given on the caller's thread.
  bool readsInParallel() const { return reader_ && reader_->readsInParallel(); }
  Status readInParallel(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) const;
  void accountRead(std::uint64_t offset, std::size_t length, const Status& status, std::size_t got) const {
    if (reader_) reader_->accountRead(offset, length, status, got);
  }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<FileSystem::Reader> reader_;
  std::string path_;
};

// Reads the whole file into `out` (replacing its contents). Refuses (kFileUnreadable) a file larger
// than maxBytes, so a caller never allocates more than it planned for.
Status readFile(FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& out,
                std::uint64_t maxBytes = std::uint64_t{1} << 32);

// ---------------------------------------------------------------------------------------------
// Writing.

// A file being written. Writes are buffered (bufferBytes, at least 4 KB; the buffer grows to that
// as the file does, so a small file costs a small one); each flush of the buffer is one write of
// the file system. Nothing is durable until sync() returns success. The destructor
// closes the file without syncing and without reporting errors: call close() to see them.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(OutputFile&& other) noexcept = default;
  OutputFile& operator=(OutputFile&& other) noexcept = default;

  static Status create(FileSystem& fileSystem, const std::string& path, CreateMode mode, OutputFile& out,
                       std::size_t bufferBytes = std::size_t{1} << 20);

  // Appends at the current end of what was written so far.
  Status append(std::span<const std::uint8_t> bytes);
  // Writes at an absolute offset: into the buffer when the bytes there are still in it, else
  // after flushing it. Used to put a header or a block in place once it is complete.
  Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  // Bytes appended so far (the position of the next append).
  std::uint64_t position() const { return position_; }
  Status flush();
  Status sync();   // flush + sync of the file
  Status close();  // flush + close (no sync)
  bool isOpen() const { return writer_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  std::unique_ptr<FileSystem::Writer> writer_;
  std::string path_;
  std::vector<std::uint8_t> buffer_;
  std::size_t bufferLimit_ = 0;  // bufferBytes: the buffer is flushed when it holds that much
  std::size_t used_ = 0;
  std::uint64_t position_ = 0;   // logical end of the appended data
  std::uint64_t flushedTo_ = 0;  // file offset where the buffer starts
};

// Writes a whole file in one go (create/replace, write, optionally sync, close).
Status writeFile(FileSystem& fileSystem, const std::string& path, std::span<const std::uint8_t> bytes,
                 CreateMode mode, bool sync);

// Overwrites bytes of an existing file in place (no truncation, no sync). For tests and fixture
// damage; the format library itself never patches a table in place.
Status patchFile(FileSystem& fileSystem, const std::string& path, std::uint64_t offset,
                 std::span<const std::uint8_t> bytes);

// Copies a file into a new one (`to` must not exist), a window at a time, and syncs the copy.
Status copyFile(FileSystem& fileSystem, const std::string& from, const std::string& to);

// ---------------------------------------------------------------------------------------------
// Names.

// "dir/name.DB" -> "dir"; a path without '/' -> ".".
std::string parentDirectory(const std::string& path);
// "dir/name.DB" -> "name.DB".
std::string baseName(const std::string& path);

// The file beside `path` with the same base name and the given extension ("PX", "MB", "X02",
// "XG0" ...), matched without regard to ASCII case (tables travel between systems that ignore
// case: "fk1.px" next to "fk1.db"). nullopt when there is none.
std::optional<std::string> findCompanion(FileSystem& fileSystem, const std::string& path,
                                         std::string_view extension);

// ---------------------------------------------------------------------------------------------
// Advisory locks. On POSIX: open-file-description locks (fcntl F_OFD_SETLK) over the whole file,
// so they are per open file (not per process) and conflict between processes and between two
// FileLocks of one process alike. A lock lasts until the object is destroyed or release() is called.

class FileLock {
 public:
  // Never waits. kTableInUse when another holder conflicts; kFileNotFound when the file is absent
  // (a lock never creates a file); kFileUnreadable for other failures.
  static Status acquire(FileSystem& fileSystem, const std::string& path, LockMode mode, FileLock& out);
  void release() { lock_.reset(); }
  bool held() const { return lock_ != nullptr; }

 private:
  std::unique_ptr<FileSystem::Lock> lock_;
};

}  // namespace px
