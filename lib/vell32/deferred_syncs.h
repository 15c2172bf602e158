// A file system whose syncs wait for a barrier, for rebuilds of many tables that share their
// durability (RebuildBatch). A sync of a file, of a directory or of a written file is no operation
// here and reports success; barrier() then makes all that was written last at once, with one sync
// of the file system of each directory named. Whatever must last before a later step is taken
// gets a barrier between the two: the order of durability is the caller's, barrier by barrier.
// Everything else goes to the file system below. Safe to share between threads.
#pragma once

#include <atomic>
#include <set>
#include <string>

#include "paradox/file_system.h"

namespace vell {

class DeferredSyncs final : public px::FileSystem {
 public:
  explicit DeferredSyncs(px::FileSystem& inner) : inner_(inner) {}

  // Syncs the file system of each directory, when anything was changed through this one since the
  // last barrier. The first failure is the status.
  px::Status barrier(const std::set<std::string>& directories);
  px::FileSystem& inner() const { return inner_; }

  px::Status openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) override {
    return inner_.openForReading(path, maxBytes, out);
  }
  px::Status map(const std::string& path, std::unique_ptr<Mapping>& out) override { return inner_.map(path, out); }
  px::Status openForWriting(const std::string& path, px::CreateMode mode, std::unique_ptr<Writer>& out) override;
  px::Status truncate(const std::string& path, std::uint64_t size) override {
    changed();
    return inner_.truncate(path, size);
  }
  px::Status syncFile(const std::string&) override { return px::Status::success(); }
  px::Status syncDirectory(const std::string&) override { return px::Status::success(); }
  px::Status syncFileSystem(const std::string& path) override { return inner_.syncFileSystem(path); }
  px::Status rename(const std::string& from, const std::string& to) override {
    changed();
    return inner_.rename(from, to);
  }
  px::Status link(const std::string& from, const std::string& to) override {
    changed();
    return inner_.link(from, to);
  }
  px::Status remove(const std::string& path, bool missingOk = true) override {
    changed();
    return inner_.remove(path, missingOk);
  }
  px::Status mayReplace(const std::string& path) override { return inner_.mayReplace(path); }
  px::Status makeDirectory(const std::string& path) override {
    changed();
    return inner_.makeDirectory(path);
  }
  px::Status removeDirectory(const std::string& path) override {
    changed();
    return inner_.removeDirectory(path);
  }
  std::optional<px::EntryInfo> entryInfo(const std::string& path) override { return inner_.entryInfo(path); }
  px::Status resolveDirectory(const std::string& path, std::string& out) override {
    return inner_.resolveDirectory(path, out);
  }
  px::Status listDirectory(const std::string& path, std::vector<std::string>& names) override {
    return inner_.listDirectory(path, names);
  }
  px::Status listFamily(const std::string& path, std::string_view stem, std::vector<std::string>& names) override {
    return inner_.listFamily(path, stem, names);
  }
  px::Status lock(const std::string& path, px::LockMode mode, std::unique_ptr<Lock>& out) override {
    // An exclusive lock opens its file for writing, and may create nothing: no change.
    return inner_.lock(path, mode, out);
  }

 private:
  class DeferredWriter;
  void changed() { changed_.store(true, std::memory_order_relaxed); }

  px::FileSystem& inner_;
  std::atomic<bool> changed_{false};
};

}  // namespace vell
