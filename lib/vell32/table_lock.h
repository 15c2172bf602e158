// The lock a verification or rebuild holds on a table.
//
// Two kinds of holder matter: another program with the table's files open and locked (the
// application, another copy of this library), and a rebuild of this library, whose swap replaces
// the files (so a lock on the old files no longer guards the new ones). Hence a lock on each of the
// table's files, and one on the lock file in the table's recovery folder, which no swap replaces.
#pragma once

#include <vector>

#include "paradox/file_io.h"
#include "paradox/status.h"
#include "table_files.h"

namespace vell {

class TableLock {
 public:
  // kShared for reading (verification), kExclusive for a rebuild or for finishing an interrupted
  // one. Never waits: kTableInUse names the file another process holds. With kShared, a recovery
  // folder that cannot be created (a read-only directory, where no rebuild can run either) is no
  // failure; with kExclusive it is.
  // With createFolder false (a verification that must write nothing) the recovery folder's lock
  // file is locked only where it already exists.
  static px::Status acquire(const TableFiles& table, px::LockMode mode, TableLock& out, bool createFolder = true);
  void release() { locks_.clear(); }

 private:
  std::vector<px::FileLock> locks_;
};

}  // namespace vell
