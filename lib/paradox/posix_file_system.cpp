// The process's own file system: the system calls themselves.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "paradox/file_system.h"

namespace px {
namespace {

// errno is read first, before building the message can change it.
Status sysFailure(Code code, const std::string& path, const std::string& what) {
  const int e = errno;
  return Status::failure(code, path, what + ": " + std::strerror(e));
}

// Owns fd and closes it when destroyed; the size is the one seen when the file was opened.
class PosixReader final : public FileSystem::Reader {
 public:
  PosixReader(int fd, std::uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;
  ~PosixReader() override { ::close(fd_); }

  Status readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    got = 0;
    // Loops over short reads. got stays below into.size() only at end of file, and that is still a
    // success.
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
  // pread keeps no position: reads from several threads do not meet.
  bool readsInParallel() const override { return true; }
  Status readInParallel(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) override {
    return readAt(offset, into, got);
  }

 private:
  int fd_;
  std::uint64_t size_;
  std::string path_;
};

// Owns fd until close() or destruction; -1 marks it closed.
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
      // A write of 0 bytes counts as failure, so the loop cannot spin without progress.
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
    // Marked closed before the call, so a failed close is not repeated by the destructor; later
    // close() calls succeed and writes fail.
    fd_ = -1;
    if (::close(fd) != 0) return sysFailure(Code::kFileWriteFailed, path_, "close");
    return Status::success();
  }

 private:
  int fd_;
  std::string path_;
};

// Unmaps when destroyed. A null pointer stands for an empty file, which is never mapped.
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

// Holds the descriptor whose OFD lock stays held until it is closed.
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
    // A missing file or missing directory on the way becomes kFileNotFound; other errors keep
    // their errno text.
    if (errno == ENOENT || errno == ENOTDIR) return Status::failure(Code::kFileNotFound, path, "no such file");
    return sysFailure(Code::kFileUnreadable, path, "open");
  }
  struct stat st {};
  if (fstat(opened, &st) != 0) {
    Status s = sysFailure(Code::kFileUnreadable, path, "stat");
    ::close(opened);
    return s;
  }
  // Every failure path after a successful open closes the descriptor before returning.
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


// Shared message for every place where a symbolic link stops a write.
constexpr char kLinkRefused[] = "is a symbolic link: nothing is written through one";

// A directory descriptor, closed when destroyed.
class DirectoryFd {
 public:
  DirectoryFd() = default;
  explicit DirectoryFd(int fd) : fd_(fd) {}
  // Moving leaves the source at -1, so only one object closes the descriptor.
  DirectoryFd(DirectoryFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  DirectoryFd& operator=(DirectoryFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  DirectoryFd(const DirectoryFd&) = delete;
  DirectoryFd& operator=(const DirectoryFd&) = delete;
  ~DirectoryFd() { reset(); }
  int get() const { return fd_; }

 private:
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
};

// Tests the name itself without following it. A missing entry or failed stat reads as not a link.
bool isLinkAt(int dirFd, const std::string& name) {
  struct stat st {};
  return ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The failure of an *at call on `name` in `dirFd` (errno still set): a link met there is named as
// such, since O_NOFOLLOW reports it only as ELOOP or ENOTDIR.
Status atFailure(Code code, int dirFd, const std::string& name, const std::string& path, const std::string& what) {
  // errno is saved because isLinkAt's fstatat may overwrite it, and restored for sysFailure.
  const int e = errno;
  if ((e == ELOOP || e == ENOTDIR || e == EEXIST) && isLinkAt(dirFd, name))
    return Status::failure(code, path, kLinkRefused);
  errno = e;
  return sysFailure(code, path, what);
}

// Where a write lands: the directory holding the last component of a path, reached one component
// at a time from the root (or the working directory) without following a link, and that
// component's name.
struct WriteTarget {
  // Open directory that holds the last component; valid only on success.
  DirectoryFd directory;
  // The last component of the path, not yet opened.
  std::string name;
  bool missingDirectory = false;  // set on failure: a directory on the way is not there
};

// The directory `path` names, reached in one call without following a link anywhere on the way
// (openat2 with RESOLVE_NO_SYMLINKS), where the kernel offers it; -1 when it does not or the call
// fails for any reason, and the caller walks the path itself, which says what stopped it.
int openDirectoryWithoutLinks(const std::string& path) {
#if defined(SYS_openat2) && defined(RESOLVE_NO_SYMLINKS)
  struct open_how how {};
  how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  return fd < 0 ? -1 : static_cast<int>(fd);
#else
  (void)path;
  return -1;
#endif
}

// Splitting drops empty and "." parts and keeps "..": "a//./b/c" gives directory "a/b" and name
// "c". Returns the directory open and the last name, without following links in the directories on
// the way; the name itself is left to the caller.
Status openWriteTarget(const std::string& path, Code code, WriteTarget& out) {
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    std::string part = path.substr(at, slash - at);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    at = slash + 1;
  }
  // A path such as "", "/" or "./" has no last component to write.
  if (parts.empty()) return Status::failure(code, path, "names no file");
  const bool absolute = !path.empty() && path[0] == '/';
  // Most writes land in a directory that is there and has no link on the way: one call, instead of
  // an open and a close for each directory above it.
  std::string directory = absolute ? "/" : "";
  // Rebuilds the directory part: "/a/b" gives "/a", "x" gives "" and thus ".".
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) directory += (i == 0 ? "" : "/") + parts[i];
  if (const int fd = openDirectoryWithoutLinks(directory.empty() ? "." : directory); fd >= 0) {
    out.directory = DirectoryFd(fd);
    out.name = parts.back();
    return Status::success();
  }
  // Fallback walk, one openat per component from the root or the working directory, each with
  // O_NOFOLLOW.
  DirectoryFd dir(::open(absolute ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return sysFailure(code, absolute ? "/" : ".", "open directory");
  std::string reached = absolute ? "" : ".";
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    reached += "/" + parts[i];
    const int next = ::openat(dir.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // Only a missing directory sets missingDirectory, which lets callers treat it as a missing
      // file.
      if (errno == ENOENT) {
        out.missingDirectory = true;
        return Status::failure(code, reached, "no such directory");
      }
      return atFailure(code, dir.get(), parts[i], reached, "open directory");
    }
    dir = DirectoryFd(next);
  }
  out.directory = std::move(dir);
  out.name = parts.back();
  return Status::success();
}

// Both names of a rename or a link, each reached as a write is; two names in one directory (a
// journal put in place, say) share its descriptor.
struct PairTarget {
  // When shared, only source.directory is open and target holds just a name.
  WriteTarget source, target;
  bool shared = false;  // target.directory is not open: the source's is the target's
  int sourceDirectory() const { return source.directory.get(); }
  int targetDirectory() const { return shared ? source.directory.get() : target.directory.get(); }
};

// Opens the source's directory, and the target's only when the two directories may differ.
Status openPairTarget(const std::string& from, const std::string& to, Code code, PairTarget& out) {
  if (Status s = openWriteTarget(from, code, out.source); !s.ok()) return s;
  const std::size_t a = from.rfind('/'), b = to.rfind('/');
  const std::string toName = b == std::string::npos ? to : to.substr(b + 1);
  // Spelled alike up to the last slash, each ending in a plain name: one directory.
  const auto plain = [](const std::string& name) { return !name.empty() && name != "." && name != ".."; };
  // One descriptor serves both only when both paths have a slash at the same place with the same
  // text before it. The source's name must also be its literal last part, so "d/." or "d/x/" take
  // the separate path.
  if (a != std::string::npos && a == b && from.compare(0, a, to, 0, b) == 0 && out.source.name == from.substr(a + 1) &&
      plain(out.source.name) && plain(toName)) {
    out.shared = true;
    out.target.name = toName;
    return Status::success();
  }
  return openWriteTarget(to, code, out.target);
}

// fsync of whatever opens read-only at `path` (a file, or a directory with O_DIRECTORY).
Status syncPath(const std::string& path, int flags, const char* opening) {
  int fd = -1;
  // "/" has no last component to open from a parent, so it is opened directly.
  if (path == "/") {
    fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysFailure(Code::kFileSyncFailed, path, opening);
  } else {
    WriteTarget target;
    if (Status s = openWriteTarget(path, Code::kFileSyncFailed, target); !s.ok()) return s;
    // flags adds O_DIRECTORY when a directory is synced. The final component is never followed
    // either.
    fd = ::openat(target.directory.get(), target.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | flags);
    if (fd < 0) return atFailure(Code::kFileSyncFailed, target.directory.get(), target.name, path, opening);
  }
  // The descriptor is closed whether or not fsync succeeds.
  Status s = ::fsync(fd) == 0 ? Status::success() : sysFailure(Code::kFileSyncFailed, path, "fsync");
  ::close(fd);
  return s;
}

class PosixFileSystem final : public FileSystem {
 public:
  // Refuses anything but a plain file of at most maxBytes; the reader takes over the descriptor.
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
    // No size limit for a mapping, but directories and devices are still refused.
    if (Status s = openPlainFile(path, UINT64_MAX, fd, size); !s.ok()) return s;
    void* p = nullptr;
    // An empty file is not mapped: the mapping holds a null pointer and an empty span.
    if (size > 0) {
      // Populated up front: one pass over the page cache instead of a fault per page.
      p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
      if (p == MAP_FAILED) {
        Status s = sysFailure(Code::kFileUnreadable, path, "mmap");
        ::close(fd);
        return s;
      }
      // Only a hint; its result is not checked.
      madvise(p, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    }
    ::close(fd);
    // The descriptor is already closed, since a mapping stays valid without it.
    out = std::make_unique<PosixMapping>(static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(size));
    return Status::success();
  }

  // kNew fails if the file exists, kReplace creates or truncates, and kExisting neither creates
  // nor truncates, so the file must be there.
  Status openForWriting(const std::string& path, CreateMode mode, std::unique_ptr<Writer>& out) override {
    out.reset();
    int flags = O_WRONLY | O_CLOEXEC;
    if (mode == CreateMode::kNew) flags |= O_CREAT | O_EXCL;
    if (mode == CreateMode::kReplace) flags |= O_CREAT | O_TRUNC;
    WriteTarget target;
    // For kExisting, a missing directory is reported as a missing file.
    if (Status s = openWriteTarget(path, Code::kFileWriteFailed, target); !s.ok())
      return mode == CreateMode::kExisting && target.missingDirectory
                 ? Status::failure(Code::kFileNotFound, path, "no such file")
                 : s;
    // The mode 0644 applies only when the file is created.
    const int fd = ::openat(target.directory.get(), target.name.c_str(), flags | O_NOFOLLOW, 0644);
    if (fd < 0) {
      if (mode == CreateMode::kExisting && errno == ENOENT)
        return Status::failure(Code::kFileNotFound, path, "no such file");
      return atFailure(Code::kFileWriteFailed, target.directory.get(), target.name, path,
                       mode == CreateMode::kExisting ? "open" : "create");
    }
    out = std::make_unique<PosixWriter>(fd, path);
    return Status::success();
  }

  // Truncates an existing file to size, reached as a write is; it never creates one.
  Status truncate(const std::string& path, std::uint64_t size) override {
    WriteTarget target;
    if (Status s = openWriteTarget(path, Code::kFileWriteFailed, target); !s.ok()) return s;
    const int fd = ::openat(target.directory.get(), target.name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return atFailure(Code::kFileWriteFailed, target.directory.get(), target.name, path, "open");
    Status s = ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? Status::success()
                                                              : sysFailure(Code::kFileWriteFailed, path, "truncate");
    ::close(fd);
    return s;
  }

  // Syncs a file's data, reached without following links.
  Status syncFile(const std::string& path) override { return syncPath(path, 0, "open"); }

  // Syncs a directory, so that entries made or renamed in it are recorded.
  Status syncDirectory(const std::string& path) override { return syncPath(path, O_DIRECTORY, "open directory"); }

  // Nothing is written through the path: opening it to name the file system may follow links.
  Status syncFileSystem(const std::string& path) override {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return sysFailure(Code::kFileSyncFailed, path, "open directory");
    Status s = ::syncfs(fd) == 0 ? Status::success() : sysFailure(Code::kFileSyncFailed, path, "syncfs");
    ::close(fd);
    return s;
  }

  // renameat and linkat act on the names themselves: a link as either name is moved or replaced,
  // never followed.
  Status rename(const std::string& from, const std::string& to) override {
    // Both directories stay open through the renameat call, so the names resolve against them.
    PairTarget pair;
    if (Status s = openPairTarget(from, to, Code::kFileRenameFailed, pair); !s.ok()) return s;
    if (::renameat(pair.sourceDirectory(), pair.source.name.c_str(), pair.targetDirectory(),
                   pair.target.name.c_str()) != 0)
      return sysFailure(Code::kFileRenameFailed, from, "rename to " + to);
    return Status::success();
  }

  // Makes `to` a second name for `from`'s file; an existing `to` makes linkat fail.
  Status link(const std::string& from, const std::string& to) override {
    PairTarget pair;
    if (Status s = openPairTarget(from, to, Code::kFileWriteFailed, pair); !s.ok()) return s;
    if (::linkat(pair.sourceDirectory(), pair.source.name.c_str(), pair.targetDirectory(), pair.target.name.c_str(),
                 0) != 0)
      return sysFailure(Code::kFileWriteFailed, from, "link as " + to);
    return Status::success();
  }

  // With missingOk, a missing file or a missing directory on the way counts as removed.
  Status remove(const std::string& path, bool missingOk) override {
    WriteTarget target;
    Status reached = openWriteTarget(path, Code::kFileRemoveFailed, target);
    if (!reached.ok()) return missingOk && target.missingDirectory ? Status::success() : reached;
    if (::unlinkat(target.directory.get(), target.name.c_str(), 0) != 0) {
      if (errno == ENOENT && missingOk) return Status::success();
      return sysFailure(Code::kFileRemoveFailed, path, "remove");
    }
    return Status::success();
  }

  // Checks only permissions: whether the caller may change entries in the file's directory, and
  // whether the sticky bit stops it from replacing this file.
  Status mayReplace(const std::string& path) override {
    WriteTarget target;
    if (Status s = openWriteTarget(path, Code::kFileRenameFailed, target); !s.ok()) return s;
    const int dir = target.directory.get();
    const std::size_t slash = path.rfind('/');
    // Folder name for the message: "x" gives ".", "/x" gives "/", "a/b/x" gives "a/b".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    // AT_EACCESS checks the effective IDs; write and search rights on a directory let its entries
    // be added, removed and renamed.
    if (::faccessat(dir, ".", W_OK | X_OK, AT_EACCESS) != 0)
      return sysFailure(Code::kFileRenameFailed, folder, "no right to change its entries");
    struct stat dirStat {}, fileStat {};
    const uid_t me = ::geteuid();
    // In a directory with the sticky bit, a caller who is not root and owns neither the directory
    // nor the file may not replace it. A file that does not exist yet passes.
    if (::fstat(dir, &dirStat) == 0 && (dirStat.st_mode & S_ISVTX) != 0 && me != 0 && me != dirStat.st_uid &&
        ::fstatat(dir, target.name.c_str(), &fileStat, AT_SYMLINK_NOFOLLOW) == 0 && fileStat.st_uid != me)
      return Status::failure(Code::kFileRenameFailed, path,
                             "belongs to another account, in a folder where only a file's owner may replace it");
    return Status::success();
  }

  // Creates the last component only; a missing parent is an error, not created.
  Status makeDirectory(const std::string& path) override {
    WriteTarget target;
    if (Status s = openWriteTarget(path, Code::kDirectoryUnwritable, target); !s.ok()) return s;
    if (::mkdirat(target.directory.get(), target.name.c_str(), 0755) != 0) {
      struct stat st {};
      // An existing directory counts as success and a link is refused. Anything else keeps EEXIST
      // for the message.
      if (errno == EEXIST &&
          ::fstatat(target.directory.get(), target.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) return Status::success();
        if (S_ISLNK(st.st_mode)) return Status::failure(Code::kDirectoryUnwritable, path, kLinkRefused);
        errno = EEXIST;
      }
      return sysFailure(Code::kDirectoryUnwritable, path, "mkdir");
    }
    return Status::success();
  }

  // Removes an empty directory named by the last component.
  Status removeDirectory(const std::string& path) override {
    WriteTarget target;
    if (Status s = openWriteTarget(path, Code::kFileRemoveFailed, target); !s.ok()) return s;
    if (::unlinkat(target.directory.get(), target.name.c_str(), AT_REMOVEDIR) != 0)
      return sysFailure(Code::kFileRemoveFailed, path, "rmdir");
    return Status::success();
  }

  // nullopt when nothing is at path. Links on the way are followed, only the last component is
  // inspected as itself.
  std::optional<EntryInfo> entryInfo(const std::string& path) override {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    EntryInfo info;
    info.link = S_ISLNK(st.st_mode);
    // A dangling link keeps link set and the default kind and size.
    if (info.link && ::stat(path.c_str(), &st) != 0) return info;  // dangling
    info.kind = S_ISREG(st.st_mode) ? EntryKind::kFile : S_ISDIR(st.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
    info.size = static_cast<std::uint64_t>(st.st_size);
    return info;
  }

  Status resolveDirectory(const std::string& path, std::string& out) override {
    out.clear();
    // realpath allocates the result with malloc, freed once copied.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
      if (errno == ENOENT || errno == ENOTDIR)
        return Status::failure(Code::kDirectoryNotFound, path, "no such directory");
      return sysFailure(Code::kFileUnreadable, path, "resolve");
    }
    out = resolved;
    std::free(resolved);
    struct stat st {};
    // The resolved path must still be a directory.
    if (::stat(out.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return Status::failure(Code::kDirectoryNotFound, path, "no such directory");
    return Status::success();
  }

  // Names come in readdir's order, unsorted, without "." and "..".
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

  // Takes a whole-file lock on an open file description without waiting. A held lock is reported
  // as kTableInUse.
  Status lock(const std::string& path, LockMode mode, std::unique_ptr<Lock>& out) override {
    out.reset();
    // O_RDWR for an exclusive lock (F_WRLCK needs a writable description), so reached as a write
    // is; a read-only file can still take a shared lock.
    int fd = -1;
    // For an exclusive lock the file is reached as a write is, without following links.
    if (mode == LockMode::kExclusive) {
      WriteTarget target;
      if (Status s = openWriteTarget(path, Code::kFileUnreadable, target); !s.ok())
        return target.missingDirectory ? Status::failure(Code::kFileNotFound, path, "no such file") : s;
      fd = ::openat(target.directory.get(), target.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0 && errno != ENOENT)
        return atFailure(Code::kFileUnreadable, target.directory.get(), target.name, path, "open for lock");
    } else {
      // A shared lock opens the path as given, following links.
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    // ENOENT from either branch ends here as kFileNotFound.
    if (fd < 0) {
      if (errno == ENOENT) return Status::failure(Code::kFileNotFound, path, "no such file");
      return sysFailure(Code::kFileUnreadable, path, "open for lock");
    }
    struct flock fl {};
    fl.l_type = mode == LockMode::kExclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    // Length 0 from offset 0 covers the whole file, including bytes past its current end.
    fl.l_len = 0;
    // OFD locks belong to the open file description, so two locks taken in this process through
    // separate calls conflict as two processes would.
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
      const int e = errno;
      ::close(fd);
      // EAGAIN or EACCES means another description holds a conflicting lock.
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

// Every call returns the same instance.
FileSystem& FileSystem::posix() {
  // Never destroyed: a handle may outlive the statics of the process.
  static PosixFileSystem* const fileSystem = new PosixFileSystem;
  return *fileSystem;
}

}  // namespace px
