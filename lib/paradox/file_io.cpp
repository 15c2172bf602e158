/*
 * Builds file operations on an abstract FileSystem: existence and size queries, case-insensitive
 * lookup of files that share a stem, whole-file reads, buffered writes, patching, copying and
 * locks. InputFile and OutputFile keep a path and a reader or writer obtained from the FileSystem,
 * and their methods fail while none is held. OutputFile gathers appended bytes in a buffer that
 * grows up to its limit and is written at flushedTo_. position_ tracks the end of everything
 * appended or written. writeFile, patchFile and copyFile chain open, write, sync and close, and
 * return the first failure.
 */
#include "paradox/file_io.h"

#include <algorithm>
#include <cstring>

namespace px {

// ---- looking around ----

bool FileSystem::fileExists(const std::string& path) {
  // entryInfo is asked once; an absent entry or one of another kind gives false.
  const std::optional<EntryInfo> info = entryInfo(path);
  return info && info->kind == EntryKind::kFile;
}

bool FileSystem::directoryExists(const std::string& path) {
  const std::optional<EntryInfo> info = entryInfo(path);
  return info && info->kind == EntryKind::kDirectory;
}

std::optional<std::uint64_t> FileSystem::fileSize(const std::string& path) {
  const std::optional<EntryInfo> info = entryInfo(path);
  // Only a file has a size here; a directory or missing entry gives nullopt.
  if (!info || info->kind != EntryKind::kFile) return std::nullopt;
  return info->size;
}

Status FileSystem::listFamily(const std::string& path, std::string_view stem, std::vector<std::string>& names) {
  std::vector<std::string> all;
  const Status listed = listDirectory(path, all);
  // names is cleared after listing, so on a failed listing it is empty and the listing's status is
  // returned.
  names.clear();
  if (!listed.ok()) return listed;
  for (std::string& n : all)
    if (equalNoCase(familyStem(n), stem)) names.push_back(std::move(n));
  std::sort(names.begin(), names.end());
  return listed;
}

std::string_view familyStem(std::string_view name) {
  // Only the last dot counts: "a.b.db" gives "a.b", ".db" gives an empty stem and a name with no
  // dot is its own stem.
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

bool equalNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

// ---- reading ----

Status MappedFile::open(FileSystem& fileSystem, const std::string& path, MappedFile& out) {
  // out is reset first, so a failed open leaves no earlier path or mapping behind.
  out = MappedFile();
  out.path_ = path;
  return fileSystem.map(path, out.mapping_);
}

Status InputFile::open(FileSystem& fileSystem, const std::string& path, InputFile& out, std::uint64_t maxBytes) {
  out = InputFile();
  out.path_ = path;
  return fileSystem.openForReading(path, maxBytes, out.reader_);
}

// A Reader that does not override this refuses parallel reads; got is zero and the status has no
// path.
Status FileSystem::Reader::readInParallel(std::uint64_t, std::span<std::uint8_t>, std::size_t& got) {
  got = 0;
  return Status::failure(Code::kFileUnreadable, "", "this file system reads on one thread only");
}

Status InputFile::readInParallel(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) const {
  got = 0;
  // got is set to zero before this check, so a caller sees no bytes when the file is not open.
  if (!reader_) return Status::failure(Code::kFileUnreadable, path_, "file is not open");
  return reader_->readInParallel(offset, into, got);
}

Status InputFile::readAt(std::uint64_t offset, std::span<std::uint8_t> into, std::size_t& got) const {
  got = 0;
  if (!reader_) return Status::failure(Code::kFileUnreadable, path_, "file is not open");
  return reader_->readAt(offset, into, got);
}

Status readFile(FileSystem& fileSystem, const std::string& path, std::vector<std::uint8_t>& out,
                std::uint64_t maxBytes) {
  out.clear();
  InputFile file;
  if (Status s = InputFile::open(fileSystem, path, file, maxBytes); !s.ok()) return s;
  // The buffer takes the size recorded at open; the read may return fewer bytes.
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

Status OutputFile::create(FileSystem& fileSystem, const std::string& path, CreateMode mode, OutputFile& out,
                          std::size_t bufferBytes) {
  out = OutputFile();
  out.path_ = path;
  if (Status s = fileSystem.openForWriting(path, mode, out.writer_); !s.ok()) return s;
  // The limit is at least 4096 bytes. The first buffer is at most 64 KiB, so a limit of 1 MiB
  // starts at 64 KiB and doubles to 128, 256, 512 and 1024 KiB.
  out.bufferLimit_ = std::max<std::size_t>(bufferBytes, 4096);
  out.buffer_.resize(std::min<std::size_t>(out.bufferLimit_, std::size_t{64} << 10));
  return Status::success();
}

Status OutputFile::append(std::span<const std::uint8_t> bytes) {
  if (!writer_) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const std::size_t room = buffer_.size() - used_;
    const std::size_t take = std::min(room, bytes.size() - done);
    std::memcpy(buffer_.data() + used_, bytes.data() + done, take);
    used_ += take;
    done += take;
    // A full buffer grows while under the limit, and only a full buffer at the limit is flushed.
    if (used_ == buffer_.size() && used_ < bufferLimit_) {
      buffer_.resize(std::min(bufferLimit_, 2 * buffer_.size()));
    } else if (used_ == buffer_.size()) {
      Status s = flush();
      if (!s.ok()) return s;
    }
  }
  // position_ moves only after every byte is buffered; a failed flush returns before this line.
  position_ += bytes.size();
  return Status::success();
}

Status OutputFile::flush() {
  if (!writer_) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
  if (used_ == 0) return Status::success();
  Status s = writer_->writeAt(flushedTo_, {buffer_.data(), used_});
  if (!s.ok()) return s;
  flushedTo_ += used_;
  used_ = 0;
  return Status::success();
}

Status OutputFile::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  if (!writer_) return Status::failure(Code::kFileWriteFailed, path_, "file is not open");
  // Bytes still waiting in the buffer are changed there: no write of their own.
  if (!bytes.empty() && offset >= flushedTo_ && offset + bytes.size() <= flushedTo_ + used_) {
    std::memcpy(buffer_.data() + (offset - flushedTo_), bytes.data(), bytes.size());
    return Status::success();
  }
  Status s = flush();
  if (!s.ok()) return s;
  s = writer_->writeAt(offset, bytes);
  if (!s.ok()) return s;
  // A write past the end moves both marks, so later appends follow it; a write inside the file
  // leaves them.
  if (offset + bytes.size() > position_) {
    position_ = offset + bytes.size();
    flushedTo_ = position_;
  }
  return Status::success();
}

Status OutputFile::sync() {
  Status s = flush();
  if (!s.ok()) return s;
  // flush fails on a file that is not open, so writer_ is set here.
  return writer_->sync();
}

Status OutputFile::close() {
  if (!writer_) return Status::success();
  Status s = flush();
  // Close is tried even after a failed flush, and the flush's failure is the one returned.
  Status closed = writer_->close();
  // With writer_ gone, a second close returns success.
  writer_.reset();
  return s.ok() ? closed : s;
}

Status writeFile(FileSystem& fileSystem, const std::string& path, std::span<const std::uint8_t> bytes,
                 CreateMode mode, bool sync) {
  OutputFile f;
  Status s = OutputFile::create(fileSystem, path, mode, f,
                                std::min<std::size_t>(bytes.size() + 1, std::size_t{1} << 20));
  if (!s.ok()) return s;
  s = f.append(bytes);
  if (s.ok() && sync) s = f.sync();
  Status c = f.close();
  return s.ok() ? c : s;
}

Status patchFile(FileSystem& fileSystem, const std::string& path, std::uint64_t offset,
                 std::span<const std::uint8_t> bytes) {
  std::unique_ptr<FileSystem::Writer> writer;
  // kExisting is passed to openForWriting; the writer is closed even when the write fails.
  if (Status s = fileSystem.openForWriting(path, CreateMode::kExisting, writer); !s.ok()) return s;
  Status s = writer->writeAt(offset, bytes);
  Status closed = writer->close();
  return s.ok() ? closed : s;
}

Status copyFile(FileSystem& fileSystem, const std::string& from, const std::string& to) {
  InputFile in;
  if (Status s = InputFile::open(fileSystem, from, in, UINT64_MAX); !s.ok()) return s;
  OutputFile out;
  if (Status s = OutputFile::create(fileSystem, to, CreateMode::kNew, out); !s.ok()) return s;
  std::vector<std::uint8_t> window(std::size_t{1} << 20);
  // The copy goes in 1 MiB steps and stops only when a read gives zero bytes; a short read
  // continues from where it ended.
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

// ---- names ----

std::string parentDirectory(const std::string& path) {
  const auto slash = path.rfind('/');
  // Only '/' separates: "a" gives ".", "/a" gives "/" and "a/b/c" gives "a/b".
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::optional<std::string> findCompanion(FileSystem& fileSystem, const std::string& path,
                                         std::string_view extension) {
  const std::string dir = parentDirectory(path);
  std::string stem = baseName(path);
  // Only the last extension is dropped from the stem.
  if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  const std::string exact = stem + "." + std::string(extension);
  // The exact spelling is tried first; the listing is needed only for a name that differs in case,
  // such as "T.Px".
  if (fileSystem.fileExists(dir + "/" + exact)) return dir + "/" + exact;
  std::vector<std::string> names;
  if (!fileSystem.listFamily(dir, stem, names).ok()) return std::nullopt;
  for (const std::string& n : names)
    if (equalNoCase(n, exact) && fileSystem.fileExists(dir + "/" + n)) return dir + "/" + n;
  return std::nullopt;
}

// ---- locks ----

Status FileLock::acquire(FileSystem& fileSystem, const std::string& path, LockMode mode, FileLock& out) {
  // Any lock out already holds is released before the new one is asked for.
  out.release();
  return fileSystem.lock(path, mode, out.lock_);
}

}  // namespace px
