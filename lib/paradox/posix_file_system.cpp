// The process's own file system: the system calls themselves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "paradox/file_system.h"

namespace px {
namespace {

Status sysFailure(Code code, const std::string& path, const std::string& what) {
  const int e = errno;
  return Status::failure(code, path, what + ": " + std::strerror(e));
}

class PosixReader final : public FileSystem::Reader {
 public:
  PosixReader(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;
  ~PosixReader() override { ::close(fd_); }

  Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    while (got < into.size()) {
      const ssize_t n = ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return sysFailure(Code::kFileUnreadable, path_, "read");
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    return Status::success();
  }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

class PosixWriter final : public FileSystem::Writer {
 public:
  PosixWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  PosixWriter(const PosixWriter&) = delete;
  PosixWriter& operator=(const PosixWriter&) = delete;
  ~PosixWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    if (fd_ < 0) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    while (n > 0) {
      const ssize_t w = ::pwrite(fd_, p, n, static_cast<off_t>(offset));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return sysFailure(Code::kFileWriteFailed, path_, "write");
      p += w;
      n -= static_cast<std::size_t>(w);
      offset += static_cast<std::uint64_t>(w);
    }
    return Status::success();
  }

  Status sync() override {
    if (fd_ < 0) return Status::failure(Code::kFileSyncFailed, path_, "file is not open");
    if (::fsync(fd_) != 0) return sysFailure(Code::kFileSyncFailed, path_, "fsync");
    return Status::success();
  }

  Status close() override {
    if (fd_ < 0) return Status::success();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return sysFailure(Code::kFileWriteFailed, path_, "close");
    return Status::success();
  }

 private:
  int fd_;
  std::string path_;
};

class PosixMapping final : public FileSystem::Mapping {
 public:
  PosixMapping(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  PosixMapping(const PosixMapping&) = delete;
  PosixMapping& operator=(const PosixMapping&) = delete;
  ~PosixMapping() override {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
  }
  std::span<const std::uint8_t> bytes() const override { return {data_, size_}; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

class PosixLock final : public FileSystem::Lock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  PosixLock(const PosixLock&) = delete;
  PosixLock& operator=(const PosixLock&) = delete;
  ~PosixLock() override { ::close(fd_); }  // closing the description drops its OFD lock

 private:
  int fd_;
};

// Opens a plain file of at most maxBytes for reading: fd and size are set on success, and the
// caller closes fd. A directory, a device or a pipe is refused here, so that no reader can block on one.
Status openPlainFile(const std::string& path, std::uint64_t maxBytes, int& fd, std::uint64_t& size) {
  fd = -1;
  size = 0;
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Status::failure(Code::kFileNotFound, path, "no such file");
    return sysFailure(Code::kFileUnreadable, path, "open");
  }
  struct stat st {};
  if (fstat(opened, &st) != 0) {
    Status s = sysFailure(Code::kFileUnreadable, path, "stat");
    ::close(opened);
    return s;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(opened);
    return Status::failure(Code::kFileUnreadable, path, S_ISDIR(st.st_mode) ? "is a directory" : "is not a plain file");
  }
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  if (bytes > maxBytes) {
    ::close(opened);
    return Status::failure(Code::kFileUnreadable, path,
                           "file of " + std::to_string(bytes) + " bytes is larger than " + std::to_string(maxBytes));
  }
  fd = opened;
  size = bytes;
  return Status::success();
}

// fsync of whatever opens read-only at `path` (a file, or a directory with O_DIRECTORY).
Status syncPath(const std::string& path, int flags, const char* opening) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return sysFailure(Code::kFileSyncFailed, path, opening);
  Status s = ::fsync(fd) == 0 ? Status::success() : sysFailure(Code::kFileSyncFailed, path, "fsync");
  ::close(fd);
  return s;
}

class PosixFileSystem final : public FileSystem {
 public:
  Status openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) override {
    out.reset();
    int fd = -1;
    std::uint64_t size = 0;
    if (Status s = openPlainFile(path, maxBytes, fd, size); !s.ok()) return s;
    out = std::make_unique<PosixReader>(fd, size, path);
    return Status::success();
  }

  Status map(const std::string& path, std::unique_ptr<Mapping>& out) override {
    out.reset();
    int fd = -1;
    std::uint64_t size = 0;
    if (Status s = openPlainFile(path, UINT64_MAX, fd, size); !s.ok()) return s;
    void* p = nullptr;
    if (size > 0) {
      // Populated up front: one pass over the page cache instead of a fault per page.
      p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        Status s = sysFailure(Code::kFileUnreadable, path, "mmap");
        ::close(fd);
        return s;
      }
      madvise(p, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    }
    ::close(fd);
    out = std::make_unique<PosixMapping>(static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(size));
    return Status::success();
  }

  Status openForWriting(const std::string& path, CreateMode mode, std::unique_ptr<Writer>& out) override {
    out.reset();
    int flags = O_WRONLY | O_CLOEXEC;
    if (mode == CreateMode::kNew) flags |= O_CREAT | O_EXCL;
    if (mode == CreateMode::kReplace) flags |= O_CREAT | O_TRUNC;
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
      if (mode == CreateMode::kExisting && errno == ENOENT)
        return Status::failure(Code::kFileNotFound, path, "no such file");
      return sysFailure(Code::kFileWriteFailed, path, mode == CreateMode::kExisting ? "open" : "create");
    }
    out = std::make_unique<PosixWriter>(fd, path);
    return Status::success();
  }

  Status truncate(const std::string& path, std::uint64_t size) override {
    if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
      return sysFailure(Code::kFileWriteFailed, path, "truncate");
    return Status::success();
  }

  Status syncFile(const std::string& path) override { return syncPath(path, 0, "open"); }

  Status syncDirectory(const std::string& path) override { return syncPath(path, O_DIRECTORY, "open directory"); }

  Status rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return sysFailure(Code::kFileRenameFailed, from, "rename to " + to);
    return Status::success();
  }

  Status link(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return sysFailure(Code::kFileWriteFailed, from, "link as " + to);
    return Status::success();
  }

  Status remove(const std::string& path, bool missingOk) override {
    if (::unlink(path.c_str()) != 0) {
      if (errno == ENOENT && missingOk) return Status::success();
      return sysFailure(Code::kFileRemoveFailed, path, "remove");
    }
    return Status::success();
  }

  Status makeDirectory(const std::string& path) override {
    if (::mkdir(path.c_str(), 0755) != 0) {
      struct stat st {};
      if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Status::success();
      return sysFailure(Code::kDirectoryUnwritable, path, "mkdir");
    }
    return Status::success();
  }

  Status removeDirectory(const std::string& path) override {
    if (::rmdir(path.c_str()) != 0) return sysFailure(Code::kFileRemoveFailed, path, "rmdir");
    return Status::success();
  }

  std::optional<EntryInfo> entryInfo(const std::string& path) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    EntryInfo info;
    info.kind = S_ISREG(st.st_mode) ? EntryKind::kFile : S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
  }

  Status listDirectory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    DIR* d = ::opendir(path.c_str());
    if (!d) {
      if (errno == ENOENT || errno == ENOTDIR)
        return Status::failure(Code::kDirectoryNotFound, path, "no such directory");
      return sysFailure(Code::kFileUnreadable, path, "opendir");
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    return Status::success();
  }

  Status lock(const std::string& path, LockMode mode, std::unique_ptr<Lock>& out) override {
    out.reset();
    // O_RDWR for an exclusive lock (F_WRLCK needs a writable description); a read-only file can
    // still take a shared lock.
    const int fd = ::open(path.c_str(), (mode == LockMode::kExclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) return Status::failure(Code::kFileNotFound, path, "no such file");
      return sysFailure(Code::kFileUnreadable, path, "open for lock");
    }
    struct flock fl {};
    fl.l_type = mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == EAGAIN || e == EACCES)
        return Status::failure(Code::kTableInUse, path, "locked by another user of the table");
      errno = e;
      return sysFailure(Code::kFileUnreadable, path, "lock");
    }
    out = std::make_unique<PosixLock>(fd);
    return Status::success();
  }
};

}  // namespace

FileSystem& FileSystem::posix() {
  // Never destroyed: a handle may outlive the statics of the process.
  static PosixFileSystem* const fileSystem = new PosixFileSystem;
  return *fileSystem;
}

}  // namespace px
