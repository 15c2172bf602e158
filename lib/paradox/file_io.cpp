#include "paradox/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace px {

// ---- fault seam ----

namespace {

struct FaultState {
  std::mutex mutex;
  std::optional<FaultPlan> plan;
  FaultHook hook;
  std::uint64_t perKind[16] = {};
  std::uint64_t all = 0;
  std::uint64_t mutating = 0;
};

FaultState& faults() {
  static FaultState state;
  return state;
}
std::atomic<bool> gSeamActive{false};
std::atomic<std::uint64_t> gMutatingPlain{0};

// Returns true when the operation must fail; ends the process when it must stop.
bool injectFault(IoOp op, std::string_view path) {
  if (!gSeamActive.load(std::memory_order_relaxed)) {
    if (isMutating(op)) gMutatingPlain.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  FaultState& s = faults();
  FaultAction action = FaultAction::kProceed;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    const std::uint64_t kindCount = ++s.perKind[static_cast<int>(op)];
    const std::uint64_t index = ++s.all;
    if (isMutating(op)) ++s.mutating;
    if (s.plan) {
      const FaultPlan& p = *s.plan;
      if (isMutating(op) && p.abortAt != 0 && s.mutating == p.abortAt) _exit(p.abortExitCode);
      if (op == p.failOp && p.failAt != 0 &&
          (kindCount == p.failAt || (p.failAllAfter && kindCount > p.failAt)))
        action = FaultAction::kFail;
    }
    if (action == FaultAction::kProceed && s.hook) action = s.hook(op, path, index);
  }
  if (action == FaultAction::kAbort) _exit(86);
  if (action == FaultAction::kFail) {
    errno = EIO;
    return true;
  }
  return false;
}

Status sysFailure(Code code, const std::string& path, const char* what) {
  const int e = errno;
  return Status::failure(code, path, std::string(what) + ": " + std::strerror(e));
}

// Opens a plain file of at most maxBytes for reading: fd and size are set on success, and the
// caller closes fd. A directory, a device or a pipe is refused here, so that no reader can block on one.
Status openForReading(const std::string& path, int& fd, std::uint64_t& size,
                      std::uint64_t maxBytes = UINT64_MAX) {
  fd = -1;
  size = 0;
  if (injectFault(IoOp::kOpenRead, path)) return sysFailure(Code::kFileUnreadable, path, "open");
  const int opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (opened < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return Status::failure(Code::kFileNotFound, path, "no such file");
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
    return Status::failure(Code::kFileUnreadable, path,
                           S_ISDIR(st.st_mode) ? "is a directory" : "is not a plain file");
  }
  const auto bytes = static_cast<std::uint64_t>(st.st_size);
  if (bytes > maxBytes) {
    ::close(opened);
    return Status::failure(Code::kFileUnreadable, path,
                           "file of " + std::to_string(bytes) + " bytes is larger than " +
                               std::to_string(maxBytes));
  }
  fd = opened;
  size = bytes;
  return Status::success();
}

}  // namespace

bool isMutating(IoOp op) {
  switch (op) {
    case IoOp::kCreate: case IoOp::kWrite: case IoOp::kSync: case IoOp::kSyncDir:
    case IoOp::kRename: case IoOp::kRemove: case IoOp::kTruncate: case IoOp::kMakeDir: case IoOp::kLink:
      return true;
    default:
      return false;
  }
}

void setFaultPlan(std::optional<FaultPlan> plan) {
  FaultState& s = faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.plan = plan;
  std::fill(std::begin(s.perKind), std::end(s.perKind), 0);
  s.all = 0;
  s.mutating = 0;
  gSeamActive.store(s.plan.has_value() || static_cast<bool>(s.hook));
}

void setFaultHook(FaultHook hook) {
  FaultState& s = faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.hook = std::move(hook);
  std::fill(std::begin(s.perKind), std::end(s.perKind), 0);
  s.all = 0;
  s.mutating = 0;
  gSeamActive.store(s.plan.has_value() || static_cast<bool>(s.hook));
}

std::uint64_t mutatingOperationCount() {
  if (!gSeamActive.load()) return gMutatingPlain.load();
  FaultState& s = faults();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.mutating;
}

// ---- reading ----

MappedFile::MappedFile(MappedFile&& o) noexcept
    : data_(o.data_), size_(o.size_), path_(std::move(o.path_)) {
  o.data_ = nullptr;
  o.size_ = 0;
}

MappedFile& MappedFile::operator=(MappedFile&& o) noexcept {
  if (this != &o) {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = o.data_;
    size_ = o.size_;
    path_ = std::move(o.path_);
    o.data_ = nullptr;
    o.size_ = 0;
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
}

Status MappedFile::open(const std::string& path, MappedFile& out) {
  out = MappedFile();
  out.path_ = path;
  int fd = -1;
  std::uint64_t size = 0;
  if (Status s = openForReading(path, fd, size); !s.ok()) return s;
  if (size > 0) {
    // Populated up front: one pass over the page cache instead of a fault per page.
    void* p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (p == MAP_FAILED) {
      Status s = sysFailure(Code::kFileUnreadable, path, "mmap");
      ::close(fd);
      return s;
    }
    madvise(p, static_cast<std::size_t>(size), MADV_SEQUENTIAL);
    out.data_ = static_cast<const std::uint8_t*>(p);
    out.size_ = static_cast<std::size_t>(size);
  }
  ::close(fd);
  return Status::success();
}

InputFile::InputFile(InputFile&& o) noexcept : fd_(o.fd_), size_(o.size_), path_(std::move(o.path_)) {
  o.fd_ = -1;
  o.size_ = 0;
}

InputFile& InputFile::operator=(InputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    path_ = std::move(o.path_);
    o.fd_ = -1;
    o.size_ = 0;
  }
  return *this;
}

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status InputFile::open(const std::string& path, InputFile& out, std::uint64_t maxBytes) {
  out = InputFile();
  out.path_ = path;
  return openForReading(path, out.fd_, out.size_, maxBytes);
}

Status InputFile::readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) const {
  got = 0;
  while (got < into.size()) {
    if (injectFault(IoOp::kRead, path_)) return sysFailure(Code::kFileUnreadable, path_, "read");
    const ssize_t n = ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return sysFailure(Code::kFileUnreadable, path_, "read");
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return Status::success();
}

Status readFile(const std::string& path, std::vector<std::uint8_t>& out, std::uint64_t maxBytes) {
  out.clear();
  InputFile file;
  if (Status s = InputFile::open(path, file, maxBytes); !s.ok()) return s;
  out.resize(static_cast<std::size_t>(file.size()));
  std::size_t got = 0;
  if (Status s = file.readAt(0, out, got); !s.ok()) {
    out.clear();
    return s;
  }
  out.resize(got);  // shorter than stat said: keep what is there
  return Status::success();
}

// ---- writing ----

namespace {
Status writeAll(int fd, const std::string& path, const std::uint8_t* p, std::size_t n,
                std::uint64_t offset) {
  if (injectFault(IoOp::kWrite, path)) return sysFailure(Code::kFileWriteFailed, path, "write");
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return sysFailure(Code::kFileWriteFailed, path, "write");
    p += w;
    n -= static_cast<std::size_t>(w);
    offset += static_cast<std::uint64_t>(w);
  }
  return Status::success();
}
}  // namespace

OutputFile::OutputFile(OutputFile&& o) noexcept
    : fd_(o.fd_), path_(std::move(o.path_)), buffer_(std::move(o.buffer_)), used_(o.used_),
      position_(o.position_), flushedTo_(o.flushedTo_) {
  o.fd_ = -1;
}

OutputFile& OutputFile::operator=(OutputFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    buffer_ = std::move(o.buffer_);
    used_ = o.used_;
    position_ = o.position_;
    flushedTo_ = o.flushedTo_;
    o.fd_ = -1;
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
}

Status OutputFile::create(const std::string& path, CreateMode mode, OutputFile& out,
                          std::size_t bufferBytes) {
  out = OutputFile();
  out.path_ = path;
  if (injectFault(IoOp::kCreate, path)) return sysFailure(Code::kFileWriteFailed, path, "create");
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC;
  flags |= mode == CreateMode::kNew ? O_EXCL : O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return sysFailure(Code::kFileWriteFailed, path, "create");
  out.fd_ = fd;
  out.buffer_.resize(std::max<std::size_t>(bufferBytes, 4096));
  return Status::success();
}

Status OutputFile::append(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t room = buffer_.size() - used_;
    const std::size_t take = std::min(room, bytes.size() - done);
    std::memcpy(buffer_.data() + used_, bytes.data() + done, take);
    used_ += take;
    done += take;
    if (used_ == buffer_.size()) {
      Status s = flush();
      if (!s.ok()) return s;
    }
  }
  position_ += bytes.size();
  return Status::success();
}

Status OutputFile::flush() {
  if (fd_ < 0) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
  if (used_ == 0) return Status::success();
  Status s = writeAll(fd_, path_, buffer_.data(), used_, flushedTo_);
  if (!s.ok()) return s;
  flushedTo_ += used_;
  used_ = 0;
  return Status::success();
}

Status OutputFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
  // Bytes still waiting in the buffer are changed there: no write of their own.
  if (!bytes.empty() && offset >= flushedTo_ && offset + bytes.size() <= flushedTo_ + used_) {
    std::memcpy(buffer_.data() + (offset - flushedTo_), bytes.data(), bytes.size());
    return Status::success();
  }
  Status s = flush();
  if (!s.ok()) return s;
  s = writeAll(fd_, path_, bytes.data(), bytes.size(), offset);
  if (!s.ok()) return s;
  if (offset + bytes.size() > position_) {
    position_ = offset + bytes.size();
    flushedTo_ = position_;
  }
  return Status::success();
}

Status OutputFile::sync() {
  Status s = flush();
  if (!s.ok()) return s;
  if (injectFault(IoOp::kSync, path_)) return sysFailure(Code::kFileSyncFailed, path_, "fsync");
  if (::fsync(fd_) != 0) return sysFailure(Code::kFileSyncFailed, path_, "fsync");
  return Status::success();
}

Status OutputFile::close() {
  if (fd_ < 0) return Status::success();
  Status s = flush();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0 && s.ok()) s = sysFailure(Code::kFileWriteFailed, path_, "close");
  return s;
}

Status writeFile(const std::string& path, std::span<const std::uint8_t> bytes, CreateMode mode,
                 bool sync) {
  OutputFile f;
  Status s = OutputFile::create(path, mode, f, std::min<std::size_t>(bytes.size() + 1, std::size_t{1} << 20));
  if (!s.ok()) return s;
  s = f.append(bytes);
  if (s.ok() && sync) s = f.sync();
  Status c = f.close();
  return s.ok() ? c : s;
}

Status patchFile(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (injectFault(IoOp::kCreate, path)) return sysFailure(Code::kFileWriteFailed, path, "open");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Status::failure(Code::kFileNotFound, path, "no such file");
    return sysFailure(Code::kFileWriteFailed, path, "open");
  }
  Status s = writeAll(fd, path, bytes.data(), bytes.size(), offset);
  ::close(fd);
  return s;
}

Status truncateFile(const std::string& path, std::uint64_t size) {
  if (injectFault(IoOp::kTruncate, path)) return sysFailure(Code::kFileWriteFailed, path, "truncate");
  if (::truncate(path.c_str(), static_cast<off_t>(size)) != 0)
    return sysFailure(Code::kFileWriteFailed, path, "truncate");
  return Status::success();
}

Status syncFile(const std::string& path) {
  if (injectFault(IoOp::kSync, path)) return sysFailure(Code::kFileSyncFailed, path, "fsync");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return sysFailure(Code::kFileSyncFailed, path, "open");
  const int r = ::fsync(fd);
  Status s = r == 0 ? Status::success() : sysFailure(Code::kFileSyncFailed, path, "fsync");
  ::close(fd);
  return s;
}

Status syncDirectory(const std::string& dirPath) {
  if (injectFault(IoOp::kSyncDir, dirPath)) return sysFailure(Code::kFileSyncFailed, dirPath, "fsync");
  const int fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return sysFailure(Code::kFileSyncFailed, dirPath, "open directory");
  const int r = ::fsync(fd);
  Status s = r == 0 ? Status::success() : sysFailure(Code::kFileSyncFailed, dirPath, "fsync");
  ::close(fd);
  return s;
}

Status renameFile(const std::string& from, const std::string& to) {
  if (injectFault(IoOp::kRename, from)) return sysFailure(Code::kFileRenameFailed, from, "rename");
  if (::rename(from.c_str(), to.c_str()) != 0)
    return sysFailure(Code::kFileRenameFailed, from, ("rename to " + to).c_str());
  return Status::success();
}

Status linkFile(const std::string& from, const std::string& to) {
  if (injectFault(IoOp::kLink, from)) return sysFailure(Code::kFileWriteFailed, from, "link");
  if (::link(from.c_str(), to.c_str()) != 0)
    return sysFailure(Code::kFileWriteFailed, from, ("link as " + to).c_str());
  return Status::success();
}

Status copyFile(const std::string& from, const std::string& to) {
  InputFile in;
  if (Status s = InputFile::open(from, in, UINT64_MAX); !s.ok()) return s;
  OutputFile out;
  if (Status s = OutputFile::create(to, CreateMode::kNew, out); !s.ok()) return s;
  std::vector<std::uint8_t> window(std::size_t{1} << 20);
  for (std::uint64_t at = 0;;) {
    std::size_t got = 0;
    if (Status s = in.readAt(at, window, got); !s.ok()) return s;
    if (got == 0) break;
    if (Status s = out.append({window.data(), got}); !s.ok()) return s;
    at += got;
  }
  if (Status s = out.sync(); !s.ok()) return s;
  return out.close();
}

Status removeFile(const std::string& path, bool missingOk) {
  if (injectFault(IoOp::kRemove, path)) return sysFailure(Code::kFileRemoveFailed, path, "remove");
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT && missingOk) return Status::success();
    return sysFailure(Code::kFileRemoveFailed, path, "remove");
  }
  return Status::success();
}

Status makeDirectory(const std::string& path) {
  if (injectFault(IoOp::kMakeDir, path)) return sysFailure(Code::kDirectoryUnwritable, path, "mkdir");
  if (::mkdir(path.c_str(), 0755) != 0) {
    struct stat st {};
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return Status::success();
    return sysFailure(Code::kDirectoryUnwritable, path, "mkdir");
  }
  return Status::success();
}

// ---- looking around ----

bool fileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::uint64_t> fileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

Status listDirectory(const std::string& dirPath, std::vector<std::string>& names) {
  names.clear();
  DIR* d = ::opendir(dirPath.c_str());
  if (!d) {
    if (errno == ENOENT || errno == ENOTDIR)
      return Status::failure(Code::kDirectoryNotFound, dirPath, "no such directory");
    return sysFailure(Code::kFileUnreadable, dirPath, "opendir");
  }
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  return Status::success();
}

std::string parentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {
bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}
}  // namespace

std::optional<std::string> findCompanion(const std::string& path, std::string_view extension) {
  const std::string dir = parentDirectory(path);
  std::string stem = baseName(path);
  if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  const std::string exact = stem + "." + std::string(extension);
  if (fileExists(dir + "/" + exact)) return dir + "/" + exact;
  std::vector<std::string> names;
  if (!listDirectory(dir, names).ok()) return std::nullopt;
  for (const std::string& n : names)
    if (equalNoCase(n, exact) && fileExists(dir + "/" + n)) return dir + "/" + n;
  return std::nullopt;
}

// ---- locks ----

FileLock::FileLock(FileLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
FileLock& FileLock::operator=(FileLock&& o) noexcept {
  if (this != &o) {
    release();
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}
FileLock::~FileLock() { release(); }

void FileLock::release() {
  if (fd_ >= 0) ::close(fd_);  // closing the description drops its OFD lock
  fd_ = -1;
}

Status FileLock::acquire(const std::string& path, LockMode mode, FileLock& out) {
  out.release();
  if (injectFault(IoOp::kLock, path)) return sysFailure(Code::kFileUnreadable, path, "lock");
  // O_RDWR for an exclusive lock (F_WRLCK needs a writable description); a read-only file can
  // still take a shared lock.
  int fd = ::open(path.c_str(), (mode == LockMode::kExclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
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
  out.fd_ = fd;
  return Status::success();
}

}  // namespace px
