// Who else uses a table: the legacy engine's lock and control files in its directory, and other
// processes of this machine with its files open.
//
// The engine marks its use of a directory and of each table with files beside the tables
// (PDOXUSRS.LCK, PARADOX.LCK, <TABLE>.LCK, and the network control file PDOXUSRS.NET), in any
// letter case, and keeps byte-range locks on them while it works. Every crash leaves them behind,
// so a file alone proves nothing: one is live when an exclusive lock over the whole file cannot be
// had (the attempt never waits and is released at once), stale when it can. Where the attempt
// cannot be made (the file cannot be opened for it), or the mount settles locks on this machine
// only, nobody can tell. Processes are found as
// fuser(1) finds them, through /proc; one of another account that cannot be looked at is simply
// not seen.
#pragma once

#include <sys/types.h>

#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "table_files.h"

namespace vell {

struct TableUsers {
  std::vector<std::string> liveLockFiles;     // file names, held by someone now
  std::vector<std::string> staleLockFiles;    // there, held by nobody
  std::vector<std::string> unknownLockFiles;  // whether anyone holds them cannot be told
  std::vector<std::string> processes;         // "pid 812 (wine): ORDERS.DB ORDERS.MB", what it has open
  bool inUse() const { return !liveLockFiles.empty() || !processes.empty(); }
};

// Which files the other processes of this machine have open, by identity, as /proc shows them at
// one moment. Taken once for a run over many tables, it spares a walk of every process's open
// files per table; a process that opens a table later is not in it.
class OpenFiles {
 public:
  static OpenFiles now();
  // The same walk on a thread of its own, so that the run reads its first table meanwhile;
  // processesWith() waits for it. Where no thread can be started it is walked now.
  static OpenFiles aside();
  // "pid 812 (wine): ORDERS.DB ORDERS.MB" for each process with one of the table's files open.
  std::vector<std::string> processesWith(const TableFiles& table) const;

 private:
  using FileId = std::pair<dev_t, ino_t>;
  struct Process {
    std::string pid;
    std::vector<FileId> files;  // sorted
  };
  static std::vector<Process> walk();
  std::shared_future<std::vector<Process>> processes_;  // by pid
};

// Reads and locks only; this process is never among the processes. openFiles: a snapshot taken
// earlier in the run; null: /proc is walked now.
TableUsers findTableUsers(const TableFiles& table, const OpenFiles* openFiles = nullptr);

// Whether locks on files below `directory` (absolute, without links) reach the other users of its
// mount, from the text of /proc/self/mountinfo: not where a network mount keeps them on this
// machine (NFS local_lock=all or posix, nolock; SMB nobrl) or sshfs, which never passes them on.
bool locksReachOtherUsers(std::string_view mountinfo, const std::string& directory);

// Whether `name` is one of the engine's lock or control files for the table `baseName`.
bool isEngineLockFile(const std::string& name, const std::string& baseName);

// "PARADOX.LCK, pid 812 (wine): ORDERS.DB"
std::string describeUsers(const std::vector<std::string>& lockFiles, const std::vector<std::string>& processes);

}  // namespace vell
