/*
 * Takes a table's lock, shared or exclusive and never waiting: first the lock file in the table's
 * recovery folder, then each of the table's files in fileNames order. The locks taken are kept in
 * the TableLock until release clears them.
 */
#include "table_lock.h"

#include "recovery_folder.h"

namespace vell {
namespace {

px::Status inUse(const px::Status& s, const std::string& path) {
  if (s.code == px::Code::kTableInUse)
    return px::Status::failure(px::Code::kTableInUse, path,
                               "another process holds a lock on this file of the table");
  return s;
}

}  // namespace

px::Status TableLock::acquire(const TableFiles& table, px::LockMode mode, TableLock& out, bool createFolder) {
  out.locks_.clear();
  // With createFolder false, a missing lock file makes this a kFileNotFound failure: a shared lock
  // goes on with the table's files alone, an exclusive one returns it.
  px::Status folder = createFolder ? ensureTableFolder(table)
                      : table.fileSystem->fileExists(lockFilePath(table))
                          ? px::Status::success()
                          : px::Status::failure(px::Code::kFileNotFound, lockFilePath(table), "not created");
  if (folder.ok()) {
    px::FileLock lock;
    if (px::Status s = px::FileLock::acquire(*table.fileSystem, lockFilePath(table), mode, lock); !s.ok())
      return inUse(s, lockFilePath(table));
    out.locks_.push_back(std::move(lock));
  } else if (mode == px::LockMode::kExclusive) {
    return folder;
  }
  for (const std::string& name : table.fileNames()) {
    px::FileLock lock;
    px::Status s = px::FileLock::acquire(*table.fileSystem, table.pathOf(name), mode, lock);
    if (s.code == px::Code::kFileNotFound) continue;  // a companion removed meanwhile
    if (!s.ok()) {
      // Clearing drops the locks already taken, so a failed acquire leaves nothing held.
      out.locks_.clear();
      return inUse(s, table.pathOf(name));
    }
    out.locks_.push_back(std::move(lock));
  }
  return px::Status::success();
}

}  // namespace vell
