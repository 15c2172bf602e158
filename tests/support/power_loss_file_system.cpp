/*
 * Keeps, per inode, what a disk would still hold below root_ after a power cut: each file's bytes
 * and each directory's name-to-inode map as of its last sync, with everything present at
 * construction counted as synced. The constructor installs observe as the hook, which sees each
 * operation before it runs. It learns the inodes the previous operation created, counts cut points
 * and refreshes the saved state on syncs. At the cutAt_-th cut point the saved state is written
 * over root_ and the operation is aborted.
 */
#include "support/power_loss_file_system.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace px::test {
namespace {

namespace stdfs = std::filesystem;

std::vector<std::uint8_t> bytesOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// lstat, so a symbolic link reports itself and never counts as a directory; false when nothing is
// at the path.
bool inodeOf(const std::string& path, ino_t& ino, bool& directory) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  ino = st.st_ino;
  directory = S_ISDIR(st.st_mode);
  return true;
}

// Also keeps directories in step, because an inode seen here as a file is dropped from it.
std::map<std::string, ino_t> entriesOf(const std::string& dir, std::set<ino_t>& directories) {
  std::map<std::string, ino_t> out;
  for (const stdfs::directory_entry& e : stdfs::directory_iterator(dir)) {
    ino_t ino = 0;
    bool isDir = false;
    if (!inodeOf(e.path().string(), ino, isDir)) continue;
    out[e.path().filename().string()] = ino;
    if (isDir) directories.insert(ino);
    else directories.erase(ino);  // an inode of a removed directory, given to a file since
  }
  return out;
}

}  // namespace

bool isPowerCutPoint(IoOp op) {
  switch (op) {
    case IoOp::kSync: case IoOp::kSyncDir: case IoOp::kSyncFs: case IoOp::kRename: case IoOp::kLink: case IoOp::kRemove:
    case IoOp::kMakeDir: case IoOp::kRemoveDir:
      return true;
    default:
      return false;
  }
}

PowerLossFileSystem::PowerLossFileSystem(const std::string& root, std::uint64_t cutAt, FileSystem& target)
    : FaultFileSystem(target), root_(root), cutAt_(cutAt) {
  bool isDir = false;
  inodeOf(root_, rootInode_, isDir);
  directories_.insert(rootInode_);
  markAllDurable();
  setHook([this](const IoEvent& e) { return observe(e); });
}

void PowerLossFileSystem::markAllDurable() {
  durableEntries_[rootInode_] = entriesOf(root_, directories_);
  // The root's own entries were taken just above, because the recursive iterator yields only what
  // lies below it.
  for (const stdfs::directory_entry& e : stdfs::recursive_directory_iterator(root_)) {
    ino_t ino = 0;
    bool isDir = false;
    if (!inodeOf(e.path().string(), ino, isDir)) continue;
    if (isDir) durableEntries_[ino] = entriesOf(e.path().string(), directories_);
    else durableBytes_[ino] = bytesOf(e.path().string());
  }
}

// Called before each operation, so the one before it is done: what it created has an inode now.
void PowerLossFileSystem::learnNewEntries() {
  for (const std::string& path : created_) {
    ino_t ino = 0;
    bool isDir = false;
    if (!inodeOf(path, ino, isDir)) continue;
    // A new directory or file starts with nothing durable, until a sync records its entries or
    // bytes.
    if (isDir) {
      directories_.insert(ino);
      durableEntries_[ino] = {};
    } else {
      directories_.erase(ino);
      durableBytes_[ino] = {};
    }
  }
  created_.clear();
}

FaultAction PowerLossFileSystem::observe(const IoEvent& e) {
  learnNewEntries();
  const std::string path(e.path);
  if (e.op == IoOp::kSyncFs) {  // the whole file system, whichever directory names it
    if (++seen_ == cutAt_) {
      putDurableStateOnDisk();
      return FaultAction::kAbort;
    }
    markAllDurable();
    return FaultAction::kProceed;
  }
  // Any other operation outside root_ is neither counted nor recorded.
  if (path.rfind(root_, 0) != 0) return FaultAction::kProceed;
  // The cut falls before the operation runs, so nothing it does is kept.
  if (isPowerCutPoint(e.op) && ++seen_ == cutAt_) {
    putDurableStateOnDisk();
    return FaultAction::kAbort;
  }
  ino_t ino = 0;
  bool isDir = false;
  // Looked up before the operation runs, so a create whose path is still absent is noted here and
  // its inode is learned at the next call.
  const bool exists = inodeOf(path, ino, isDir);
  switch (e.op) {
    case IoOp::kCreate:
    case IoOp::kMakeDir:
      if (!exists) created_.push_back(path);
      break;
    case IoOp::kSync:
      if (exists) durableBytes_[ino] = bytesOf(path);
      break;
    case IoOp::kSyncDir:
      // Only now do renames, links and removals within this directory become durable.
      if (exists) durableEntries_[ino] = entriesOf(path, directories_);
      break;
    default:
      break;
  }
  return FaultAction::kProceed;
}

void PowerLossFileSystem::putDurableStateOnDisk() {
  learnNewEntries();
  // root_ itself stays, so rootInode_ still names it.
  for (const stdfs::directory_entry& e : stdfs::directory_iterator(root_)) stdfs::remove_all(e.path());
  std::map<ino_t, std::string> made;  // a file's first name, for its further hard links
  // Depth first from the root; a directory never synced comes back empty, and a file never synced
  // comes back with no bytes.
  const std::function<void(ino_t, const std::string&)> lay = [&](ino_t dir, const std::string& at) {
    for (const auto& [name, ino] : durableEntries_[dir]) {
      const std::string path = at + "/" + name;
      if (directories_.count(ino) > 0) {
        stdfs::create_directory(path);
        lay(ino, path);
      } else if (const auto first = made.find(ino); first != made.end()) {
        // Another name for an inode already written becomes a hard link to the first one.
        stdfs::create_hard_link(first->second, path);
      } else {
        const std::vector<std::uint8_t>& bytes = durableBytes_[ino];
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        made[ino] = path;
      }
    }
  };
  // The rebuilt tree is then flushed with sync() before observe returns kAbort.
  lay(rootInode_, root_);
  ::sync();
}

}  // namespace px::test
