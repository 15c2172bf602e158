// What the exported functions do, as C++ (the command-line tool calls these directly, for the
// details the C ABI does not carry: the findings, where the side tables went, progress).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/findings.h"
#include "paradox/status.h"
#include "vell32/vell32.h"

namespace vell {

class OpenFiles;  // table_users.h

// Called now and then on long tables: work done and total, in blocks. Must not throw.
using ProgressFn = std::function<void(std::uint64_t done, std::uint64_t total)>;

struct VerifyRequest {
  std::string problemTable = "VERIFY.DB";  // code page 932, a plain file name
  // Writes nothing at all: no problem table, no recovery folder, and an interrupted rebuild is
  // reported (VerifyReport::interruptedRebuild) instead of being finished or undone.
  bool writeNothing = false;
  // Fills VerifyReport::keptRecords and setAsideRecords: where the records are that a rebuild would
  // keep and set aside, for a reader that takes a damaged table's rows as the rebuild would (a few
  // bytes a block; more where records move).
  bool listKeptRecords = false;
  ProgressFn progress;
  // Records out of key order are sorted in at most this much memory; more of them go through
  // sorted runs in the table's recovery folder. When writeNothing, through several passes over
  // them instead, except where records are listed or rows of lost blocks placed among them (then
  // in memory, whatever it takes).
  std::size_t sortMemoryBytes = std::size_t{32} << 20;
  // Who else has the table open, as a snapshot taken once for a run over many tables
  // (openFilesNow()); null: looked up for this table.
  std::shared_ptr<const OpenFiles> openFiles;
  px::FileSystem* fileSystem = &px::FileSystem::posix();  // where the table and its recovery folder are
};

// Rows firstSlot .. firstSlot + count - 1 (0-based) of block `block` (1-based) of the .DB.
struct RowRun {
  std::uint32_t block = 0;
  std::uint32_t firstSlot = 0;
  std::uint32_t count = 0;
};

// One finding with the level it calls for.
struct LevelledFinding {
  px::Finding finding;
  unsigned level = 0;
};

struct VerifyReport {
  std::uint32_t level = 0;
  std::vector<LevelledFinding> findings;  // capped; the last says "and N more" when cut
  // Native path; empty when there was nothing to list (an earlier list is removed then) or when
  // it could not be written.
  std::string problemTablePath;
  std::string problemTableNote;           // why it could not be written
  std::uint64_t records = 0;              // records found in the table: kept and set aside
  std::uint64_t recordsSetAside = 0;      // what a rebuild would set aside, lost ones included
  std::uint64_t recordsLost = 0;          // of those, counted by the evidence but held by no slot
  // listKeptRecords: the records a rebuild would keep, in the order it would write them, and those
  // it would set aside.
  std::vector<RowRun> keptRecords;
  std::vector<RowRun> setAsideRecords;
  bool interruptedRebuild = false;        // writeNothing: a swap waits to be finished or undone
  // What names a finding's field: findings of tableFile number its fields (0-based) as fieldNames
  // has them, in the table's code page (0: none given).
  std::string tableFile;
  std::vector<std::string> fieldNames;
  std::uint16_t codePage = 0;
};

// The name of the finding's field as the table stores it (its code page), when the finding is
// about a field of the verdict's table (an index's findings number the index's fields); nullptr
// otherwise.
const std::string* storedFieldName(const px::Finding& finding, const VerifyReport& verdict);

// cp932Path: as the C ABI takes it (code page 932, '\\' or '/' between folders).
px::Status verifyTable(const char* cp932Path, const VerifyRequest& request, VerifyReport& report);
// The same for a path as the file system has it (any bytes the file system takes).
px::Status verifyTableAt(const std::string& path, const VerifyRequest& request, VerifyReport& report);

struct DescriptorCounts {
  std::uint16_t group[7] = {};
};
px::Status describeCounts(px::FileSystem& fileSystem, const char* cp932Path, DescriptorCounts& counts);
px::Status fillDescriptor(px::FileSystem& fileSystem, CRTblDesc& desc, const char* cp932Path);

struct RebuildRequest {
  std::string backupTable = "Backup.Db";
  std::string keyViolTable = "KEYVIOL.DB";
  std::string problemTable = "PROBLEM.DB";
  ProgressFn progress;
  px::FileSystem* fileSystem = &px::FileSystem::posix();  // where the table and its recovery folder are
  // Records out of key order are sorted in at most this much memory; more of them go through
  // sorted runs in the rebuild's own folder.
  std::size_t sortMemoryBytes = std::size_t{32} << 20;
  // The rebuild refuses while the application's lock files are held or another process has the
  // table open. Where nobody can tell whether a lock file is held, it refuses too, unless the
  // operator says such files are stale.
  bool ignoreLockFiles = false;
  // Once set (a signal handler may set it), the rebuild stops at its next safe point before the
  // swap, removes what it wrote, and fails with kRebuildFailed; a swap already begun is finished.
  const std::atomic<bool>* cancel = nullptr;
  // Who else has the table open, as a snapshot taken for many tables at once; null: looked up for
  // this table just before its rebuild begins.
  std::shared_ptr<const OpenFiles> openFiles;
  // A table whose own header cannot be read is rebuilt with the structure of this other table (a
  // path as the file system has it: an older backup of it, or an empty table of the same
  // structure), once it fits the table's blocks and rows; a table whose header reads is refused.
  std::string structureFrom;
};

struct RebuildReport {
  std::string folder;              // the rebuild folder (native)
  std::vector<std::string> backupFiles, keyViolFiles, problemFiles;  // native paths
  std::uint64_t recordsKept = 0;
  std::uint64_t keyViolations = 0;
  std::uint64_t problemRecords = 0;
  std::uint64_t recordsLost = 0;   // cut off by the end of the file: nothing of them is left
  std::string structureFrom;       // the table whose structure the rows were read with (native), if another's
  std::vector<LevelledFinding> findings;
};

px::Status rebuildTable(const char* cp932Path, const CRTblDesc& desc, const RebuildRequest& request,
                        RebuildReport& report);
// The same, describing the table itself (for callers without a descriptor); rebuildName in code page 932.
px::Status rebuildTable(const char* cp932Path, const std::string& rebuildName, const RebuildRequest& request,
                        RebuildReport& report);
// The same for a path as the file system has it.
px::Status rebuildTableAt(const std::string& path, const std::string& rebuildName, const RebuildRequest& request,
                          RebuildReport& report);

// Whether the verdict calls for the rebuild; called once, with the verdict, before it begins.
using RebuildDecision = std::function<bool(const VerifyReport& verdict)>;
// verifyTableAt, then rebuildTableAt when `decide` says so, from one reading of the table: the
// check reads and judges it under the rebuild's exclusive lock, and the rebuild writes what that
// judgement kept. The status is the check's (as verifyTableAt's); `rebuilt` is the rebuild's
// (success when none was wanted). Where no rebuild could follow (the table is in use, its files
// are links), the check is made as verifyTableAt makes it and `rebuilt` says why not.
px::Status verifyThenRebuildAt(const std::string& path, const VerifyRequest& check, const RebuildDecision& decide,
                               const std::string& rebuildName, const RebuildRequest& request, VerifyReport& verdict,
                               RebuildReport& report, px::Status& rebuilt);

// One table of verifyThenRebuildAll: what verifyThenRebuildAt gives for it.
struct CheckedAndRebuilt {
  px::Status checked;  // verifyThenRebuildAt's status
  VerifyReport verdict;
  RebuildReport report;
  px::Status rebuilt;  // success when no rebuild was wanted
};
// Called for each table with its index in `paths` (on any of the run's threads).
using RebuildDecisionAt = std::function<bool(std::size_t index, const VerifyReport& verdict)>;
using CheckedAndRebuiltFn = std::function<void(std::size_t index, CheckedAndRebuilt& result)>;
// verifyThenRebuildAt for many tables, each as that does it, except that their steps are made to
// last together: a few dozen tables at a time take each step of the swap's order of durability
// (rebuilt files and backups, the decision, the swap) side by side, and one sync of the file
// system makes that step of all of them last before the next, instead of a dozen syncs a table.
// A crash anywhere still leaves each table original or rebuilt, for the next call to settle.
// Up to `jobs` tables are read and written at once. `done` gets each table's result in the order
// of `paths`, on the calling thread, once the tables taken with it are finished. Who else uses
// the tables is looked up once before and once after their rebuilt files are written (a table
// found in use then is left as it was). With request.structureFrom, each table is taken alone.
// Once request.cancel is set no further batch is begun: the tables not yet given to `done` were
// not taken.
void verifyThenRebuildAll(const std::vector<std::string>& paths, const VerifyRequest& check,
                          const RebuildDecisionAt& decide, const std::string& rebuildName,
                          const RebuildRequest& request, std::size_t jobs, const CheckedAndRebuiltFn& done);

// Undoing a rebuild: the backup of one of the table's rebuild folders put back in place of the
// table's files, crash-safely, the files it replaces kept in a new rebuild folder as its backup
// (so that a restore can be undone the same way).
struct RestoreRequest {
  std::string fromFolder;  // a rebuild folder of the table (its name or path); empty: the newest with a backup
  bool ignoreLockFiles = false;  // as RebuildRequest::ignoreLockFiles
  px::FileSystem* fileSystem = &px::FileSystem::posix();
};
struct RestoreReport {
  std::string restoredFrom;              // the folder whose backup is the table now
  std::string folder;                    // the new folder, holding the files replaced
  std::vector<std::string> backupFiles;  // native paths
};
px::Status restoreTableAt(const std::string& path, const RestoreRequest& request, RestoreReport& report);

// Removes a table's rebuild folders older than the newest `keep` (at least 1: the newest is never
// removed); folders whose swap is not finished stay.
struct PruneReport {
  std::vector<std::string> removed;  // native paths
  std::size_t kept = 0;
};
px::Status pruneTableAt(const std::string& path, std::size_t keep, px::FileSystem& fileSystem, PruneReport& report);

// A file system over `inner` that lists each directory once until something is changed through
// it: for a run of verifications over a directory of many tables (VerifyRequest::fileSystem).
// What other processes change meanwhile is not seen.
std::unique_ptr<px::FileSystem> listingOnce(px::FileSystem& inner);

// The files the machine's other processes have open now, for VerifyRequest::openFiles: looked up
// on a thread of its own while the run starts on its first table.
std::shared_ptr<const OpenFiles> openFilesNow();

// The Paradox tables of a directory (native path): the names of its .DB files, extension in any
// letter case, sorted by byte order. kDirectoryNotFound when it is no directory.
px::Status listTableFiles(px::FileSystem& fileSystem, const std::string& nativeDirectory,
                          std::vector<std::string>& names);

// The name of the folder beside the tables that holds side tables ("Recovery"): never a table
// directory of its own.
const char* recoveryFolderName();

// The file system the exported C functions work on: the process's POSIX one unless another was set.
// libvell32.so does not export this pair, so a program loading the library always works on POSIX;
// a test that links the exported functions statically (the vell32_exports object library) sets
// its own to steer faults through the C ABI. Set it while no exported call runs; nullptr restores
// POSIX.
px::FileSystem& abiFileSystem();
void setAbiFileSystem(px::FileSystem* fileSystem);

}  // namespace vell
