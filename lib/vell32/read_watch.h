// The one rule for reading a table family during a verification or a rebuild: a read that fails,
// or finds a file shorter than it was when opened, is the operation's status, naming the file and
// the offset. The readers serve zeros for what they could not read and carry on; nothing may be
// graded from those zeros, whatever kind of file (.DB, .PX, .MB, .Xnn/.Ynn, .VAL) they came from.
//
// A ReadWatch passes every call on to the table's file system and keeps the first read that did
// not deliver: an operation reads its files through it (readWatched, or a watch of its own) and
// ends with firstFailure().
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/status.h"
#include "table_files.h"

namespace vell {

class ReadWatch final : public px::FileSystem {
 public:
  explicit ReadWatch(px::FileSystem& inner) : inner_(inner) {}

  // Success until a read fails; then that read, as kFileUnreadable with the file and the offset.
  const px::Status& firstFailure() const { return failure_; }
  bool failed() const { return !failure_.ok(); }

  px::Status openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) override;
  // Only the writer maps, its own spill files: not the table's.
  px::Status map(const std::string& path, std::unique_ptr<Mapping>& out) override { return inner_.map(path, out); }
  px::Status openForWriting(const std::string& path, px::CreateMode mode, std::unique_ptr<Writer>& out) override {
    return inner_.openForWriting(path, mode, out);
  }
  px::Status truncate(const std::string& path, std::uint64_t size) override { return inner_.truncate(path, size); }
  px::Status syncFile(const std::string& path) override { return inner_.syncFile(path); }
  px::Status syncDirectory(const std::string& path) override { return inner_.syncDirectory(path); }
  px::Status syncFileSystem(const std::string& path) override { return inner_.syncFileSystem(path); }
  px::Status rename(const std::string& from, const std::string& to) override { return inner_.rename(from, to); }
  px::Status link(const std::string& from, const std::string& to) override { return inner_.link(from, to); }
  px::Status remove(const std::string& path, bool missingOk = true) override { return inner_.remove(path, missingOk); }
  px::Status mayReplace(const std::string& path) override { return inner_.mayReplace(path); }
  px::Status makeDirectory(const std::string& path) override { return inner_.makeDirectory(path); }
  px::Status removeDirectory(const std::string& path) override { return inner_.removeDirectory(path); }
  std::optional<px::EntryInfo> entryInfo(const std::string& path) override { return inner_.entryInfo(path); }
  px::Status listDirectory(const std::string& path, std::vector<std::string>& names) override {
    return inner_.listDirectory(path, names);
  }
  px::Status listFamily(const std::string& path, std::string_view stem, std::vector<std::string>& names) override {
    return inner_.listFamily(path, stem, names);
  }
  px::Status resolveDirectory(const std::string& path, std::string& out) override {
    return inner_.resolveDirectory(path, out);
  }
  px::Status lock(const std::string& path, px::LockMode mode, std::unique_ptr<Lock>& out) override {
    return inner_.lock(path, mode, out);
  }

 private:
  class WatchedReader;
  void note(const std::string& path, std::uint64_t offset, const std::string& what);

  px::FileSystem& inner_;
  px::Status failure_;
};

// Runs read(const TableFiles&) on the table's files seen through a ReadWatch: the first read that
// failed is the status, whatever read() made of the zeros.
template <class Read>
px::Status readWatched(const TableFiles& table, Read&& read) {
  ReadWatch watch(*table.fileSystem);
  TableFiles watched = table;
  watched.fileSystem = &watch;
  const px::Status s = read(static_cast<const TableFiles&>(watched));
  return watch.failed() ? watch.firstFailure() : s;
}

}  // namespace vell
