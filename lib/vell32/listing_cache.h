// A file system that lists each directory once: a check reads the table's directory to locate
// its files, to find the application's lock files and the secondary indexes, and a directory of
// many tables would be read whole for each of them, several times. Listings are kept until
// anything is changed through this file system (then all are read again), except that a change
// inside a recovery folder (a lock file, a rebuild folder, a problem list) drops only the listings
// of the folder changed and of what it names: the tables' own directories are unchanged by it.
// What other processes change meanwhile is not seen, so one lives as long as one table's
// operation, one batch of rebuilds, or one run of verifications. Everything else goes to the file
// system below. Safe to share between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "paradox/file_system.h"

namespace vell {

class ListingCache final : public px::FileSystem {
 public:
  explicit ListingCache(px::FileSystem& inner) : inner_(inner) {}

  px::Status listDirectory(const std::string& path, std::vector<std::string>& names) override;
  px::Status listFamily(const std::string& path, std::string_view stem, std::vector<std::string>& names) override;

  px::Status openForReading(const std::string& path, std::uint64_t maxBytes, std::unique_ptr<Reader>& out) override {
    return inner_.openForReading(path, maxBytes, out);
  }
  px::Status map(const std::string& path, std::unique_ptr<Mapping>& out) override { return inner_.map(path, out); }
  px::Status openForWriting(const std::string& path, px::CreateMode mode, std::unique_ptr<Writer>& out) override {
    forget(path);
    return inner_.openForWriting(path, mode, out);
  }
  px::Status truncate(const std::string& path, std::uint64_t size) override { return inner_.truncate(path, size); }
  px::Status syncFile(const std::string& path) override { return inner_.syncFile(path); }
  px::Status syncDirectory(const std::string& path) override { return inner_.syncDirectory(path); }
  px::Status syncFileSystem(const std::string& path) override { return inner_.syncFileSystem(path); }
  px::Status rename(const std::string& from, const std::string& to) override {
    forget(from);
    forget(to);
    return inner_.rename(from, to);
  }
  px::Status link(const std::string& from, const std::string& to) override {
    forget(to);
    return inner_.link(from, to);
  }
  px::Status remove(const std::string& path, bool missingOk = true) override {
    forget(path);
    return inner_.remove(path, missingOk);
  }
  px::Status mayReplace(const std::string& path) override { return inner_.mayReplace(path); }
  px::Status makeDirectory(const std::string& path) override;
  px::Status removeDirectory(const std::string& path) override {
    forget(path);
    return inner_.removeDirectory(path);
  }
  std::optional<px::EntryInfo> entryInfo(const std::string& path) override { return inner_.entryInfo(path); }
  px::Status resolveDirectory(const std::string& path, std::string& out) override {
    return inner_.resolveDirectory(path, out);
  }
  px::Status lock(const std::string& path, px::LockMode mode, std::unique_ptr<Lock>& out) override {
    return inner_.lock(path, mode, out);
  }

 private:
  // A directory's names, and the same names by family: a table's files are found without reading
  // through the names of every other table.
  struct Listing {
    std::vector<std::string> names;
    std::unordered_map<std::string, std::vector<std::string>> families;  // by stem in capitals, sorted
  };
  px::Status listing(const std::string& path, std::shared_ptr<const Listing>& out);
  // `path` was changed: the listings that may show it go.
  void forget(const std::string& path);
  std::uint64_t changesSeenBy(const std::string& path) const;  // under mutex_

  px::FileSystem& inner_;
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const Listing>> listings_;
  // Changes made through this file system: a listing read across one that may show in it is not kept.
  std::uint64_t changes_ = 0;
  std::map<std::string, std::uint64_t> changesIn_;  // of recovery folders, by folder
};

}  // namespace vell
