// A file system for tests whose power can be cut: a faulting file system (a scripted stand-in,
// see fault_file_system.h) that keeps, below one directory, what a disk would still hold after a
// power cut, and at a chosen operation puts exactly that on the disk and ends the process.
//
// What lasts is what was synced: a file's bytes as of its last sync (none for a file never synced),
// and a directory's entries as of its last sync (a new name, a rename, a removal not yet synced is
// undone); a sync of the file system makes everything below the directory last as it is then. Everything below the directory when the object is made counts as synced. Hard links
// stay one file. Only operations that name paths below the directory are followed, so the table
// and its recovery folder are the whole disk of the test.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fault_file_system.h"

namespace px::test {

// The operations a cut may come just before: every sync (of a file, a directory or the whole file
// system), rename, link, removal and new directory.
bool isPowerCutPoint(IoOp op);

class PowerLossFileSystem : public FaultFileSystem {
 public:
  // cutAt: the power goes just before the cutAt-th cut point (1-based); 0 never cuts, only counts.
  // The process then ends with exit code 86, as FaultPlan's abort does.
  PowerLossFileSystem(const std::string& root, std::uint64_t cutAt, FileSystem& target = FileSystem::posix());

  // Cut points seen so far.
  std::uint64_t cutPoints() const { return seen_; }

 private:
  FaultAction observe(const IoEvent& e);
  void learnNewEntries();
  void markAllDurable();  // everything below the directory as it is now
  void putDurableStateOnDisk();

  std::string root_;
  std::uint64_t cutAt_;
  std::uint64_t seen_ = 0;
  ino_t rootInode_ = 0;
  std::map<ino_t, std::vector<std::uint8_t>> durableBytes_;             // of files
  std::map<ino_t, std::map<std::string, ino_t>> durableEntries_;        // of directories
  std::set<ino_t> directories_;
  std::vector<std::string> created_;  // made by the last operation: their inodes are new files
};

}  // namespace px::test
