#include "vell32/operations.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "paradox/file_io.h"
#include "descriptor.h"
#include "read_watch.h"
#include "descriptor_abi.h"
#include "listing_cache.h"
#include "operation_steps.h"
#include "problem_list.h"
#include "read_watch.h"
#include "rebuilder.h"
#include "recovery_folder.h"
#include "restore.h"
#include "structure_recovery.h"
#include "structure_template.h"
#include "swap_journal.h"
#include "table_files.h"
#include "table_lock.h"
#include "table_users.h"
#include "verdict.h"
#include "verifier.h"

namespace vell {
namespace {

// Every call first finishes or undoes an interrupted rebuild of its table. That needs the
// exclusive lock; a live rebuild in another process holds it, and then the table is in use.
px::Status settleInterruptedRebuild(const std::string& path, TableFiles& table) {
  if (!hasInterruptedRebuild(table)) return px::Status::success();
  {
    TableLock lock;
    if (px::Status s = TableLock::acquire(table, px::LockMode::kExclusive, lock); !s.ok()) return s;
    if (px::Status s = finishOrUndoInterrupted(table); !s.ok()) return s;
  }
  return locateTableAt(*table.fileSystem, path, table);  // the swap may have changed the table's files
}

px::Status openForReading(px::FileSystem& fileSystem, const std::string& path, TableFiles& table, TableLock& lock) {
  if (px::Status s = locateTableAt(fileSystem, path, table); !s.ok()) return s;
  if (px::Status s = settleInterruptedRebuild(path, table); !s.ok()) return s;
  return TableLock::acquire(table, px::LockMode::kShared, lock);
}

// The table located and locked for a change of its files, any interrupted swap settled first.
px::Status lockForChange(px::FileSystem& fileSystem, const std::string& path, TableFiles& table, TableLock& lock) {
  if (px::Status s = locateTableAt(fileSystem, path, table); !s.ok()) return s;
  if (px::Status s = TableLock::acquire(table, px::LockMode::kExclusive, lock); !s.ok()) return s;
  if (!hasInterruptedRebuild(table)) return px::Status::success();
  if (px::Status s = finishOrUndoInterrupted(table); !s.ok()) return s;
  lock.release();
  if (px::Status s = locateTableAt(fileSystem, path, table); !s.ok()) return s;
  return TableLock::acquire(table, px::LockMode::kExclusive, lock);
}

}  // namespace

// Notes of who else used the table: the verdict may be out of date, or lock files were left behind.
void noteUsers(const TableFiles& table, const TableUsers& users, std::vector<LevelledFinding>& findings) {
  const auto note = [&](px::FindingKind kind, px::FindingValue detail) {
    px::Finding f;
    f.kind = kind;
    f.severity = px::defaultSeverity(kind);
    f.file = table.dbName;
    f.detail = std::move(detail);
    findings.push_back(LevelledFinding{f, levelOf(f, table.dbName)});
  };
  std::vector<std::string> held = users.liveLockFiles;
  held.insert(held.end(), users.unknownLockFiles.begin(), users.unknownLockFiles.end());
  if (!held.empty() || !users.processes.empty())
    note(px::FindingKind::kTableInUse, px::sayNamed(px::Phrase::kInUseBy, describeUsers(held, users.processes)));
  if (!users.staleLockFiles.empty())
    note(px::FindingKind::kStaleLockFiles,
         px::sayNamed(px::Phrase::kLeftBehind, describeUsers(users.staleLockFiles, {})));
}

// A rebuild swaps the files under an application that still has them: its later writes would go
// into what is then only the backup.
px::Status refuseWhileInUse(const TableFiles& table, const TableUsers& users, bool ignoreLockFiles) {
  if (users.inUse())
    return px::Status::failure(px::Code::kTableInUse, table.dbPath(),
                               "the table is in use by the application: " +
                                   describeUsers(users.liveLockFiles, users.processes));
  if (!users.unknownLockFiles.empty() && !ignoreLockFiles)
    return px::Status::failure(px::Code::kTableInUse, table.dbPath(),
                               "whether the application still uses the table cannot be told (" +
                                   describeUsers(users.unknownLockFiles, {}) +
                                   " cannot be locked to find out); once it is closed, rebuild saying the "
                                   "lock files are stale (vell rebuild --ignore-lock-files)");
  return px::Status::success();
}

CheckSettings checkSettingsOf(const VerifyRequest& request) {
  CheckSettings settings;
  settings.progress = request.progress;
  settings.sortMemoryBytes = request.sortMemoryBytes;
  settings.mayWrite = !request.writeNothing;
  settings.listKept = request.listKeptRecords;
  return settings;
}

// The verdict of a check, with its notes of other users, and its problem list placed (or an
// earlier one removed).
void reportVerification(const TableFiles& table, const VerifyRequest& request, const std::string& problemName,
                        const TableUsers& users, Verification& v, VerifyReport& report) {
  report.level = v.level;
  report.findings = std::move(v.findings);
  report.records = v.records;
  report.recordsSetAside = v.setAside;
  report.recordsLost = v.lost;
  report.keptRecords = std::move(v.kept);
  report.setAsideRecords = std::move(v.setAsideAt);
  report.tableFile = table.dbName;
  report.codePage = v.codePage;
  for (const px::FieldDef& field : v.fields) report.fieldNames.push_back(field.name);
  noteUsers(table, users, report.findings);
  if (request.writeNothing) return;

  // Nothing to list: no list, and none of an earlier verification left to mislead.
  if (report.findings.empty()) {
    const std::string earlier = verifyFolder(table) + "/" + problemName;  // an unkeyed table: no companions
    if (table.fileSystem->fileExists(earlier)) table.fileSystem->remove(earlier);
    return;
  }
  // The verdict stands even where its problem list cannot be written (a read-only directory).
  std::string folder;
  px::Status placed = ensureVerifyFolder(table, folder);
  if (placed.ok()) placed = writeProblemList(*table.fileSystem, folder, problemName, report);
  if (placed.ok()) report.problemTablePath = folder + "/" + problemName;
  else report.problemTableNote = placed.message();
}

const std::string* storedFieldName(const px::Finding& finding, const VerifyReport& verdict) {
  if (finding.field < 0 || finding.file != verdict.tableFile) return nullptr;
  const auto i = static_cast<std::size_t>(finding.field);
  return i < verdict.fieldNames.size() ? &verdict.fieldNames[i] : nullptr;
}

px::Status verifyTable(const char* cp932Path, const VerifyRequest& request, VerifyReport& report) {
  report = VerifyReport{};
  std::string path;
  if (px::Status s = nativeTablePath(cp932Path, path); !s.ok()) return s;
  return verifyTableAt(path, request, report);
}

px::Status verifyTableAt(const std::string& path, const VerifyRequest& request, VerifyReport& report) {
  report = VerifyReport{};
  std::string problemName;
  if (px::Status s = sideTableName(request.problemTable.c_str(), "verification table", problemName); !s.ok())
    return s;
  // The table's directory is listed once for all that looks for files in it: by the run's cache
  // when it was given one (listingOnce), else by one of its own.
  std::optional<ListingCache> own;
  px::FileSystem& listings = dynamic_cast<ListingCache*>(request.fileSystem) != nullptr
                                 ? *request.fileSystem
                                 : own.emplace(*request.fileSystem);
  TableFiles table;
  TableLock lock;
  if (request.writeNothing) {
    if (px::Status s = locateTableAt(listings, path, table); !s.ok()) return s;
    report.interruptedRebuild = hasInterruptedRebuild(table);
    if (px::Status s = TableLock::acquire(table, px::LockMode::kShared, lock, false); !s.ok()) return s;
  } else if (px::Status s = openForReading(listings, path, table, lock); !s.ok()) {
    return s;
  }
  Verification v;
  if (px::Status s = checkTable(table, checkSettingsOf(request), v); !s.ok()) return s;
  reportVerification(table, request, problemName, findTableUsers(table, request.openFiles.get()), v, report);
  return px::Status::success();
}

px::Status describeCounts(px::FileSystem& fileSystem, const char* cp932Path, DescriptorCounts& counts) {
  std::string path;
  if (px::Status s = nativeTablePath(cp932Path, path); !s.ok()) return s;
  TableFiles table;
  TableLock lock;
  if (px::Status s = openForReading(fileSystem, path, table, lock); !s.ok()) return s;
  Description d;
  if (px::Status s = readWatched(table, [&](const TableFiles& watched) { return describeTable(watched, d); }); !s.ok())
    return s;
  counts = countsOf(d);
  return px::Status::success();
}

px::Status fillDescriptor(px::FileSystem& fileSystem, CRTblDesc& desc, const char* cp932Path) {
  std::string path;
  if (px::Status s = nativeTablePath(cp932Path, path); !s.ok()) return s;
  TableFiles table;
  TableLock lock;
  if (px::Status s = openForReading(fileSystem, path, table, lock); !s.ok()) return s;
  Description d;
  if (px::Status s = readWatched(table, [&](const TableFiles& watched) { return describeTable(watched, d); }); !s.ok())
    return s;
  return fillArrays(desc, cp932Path, d);
}

namespace {

// A rebuild replaces the table's files by name and keeps their old bytes as the backup: through a
// link it would keep only a second link to a file anyone may change.
px::Status refuseLinkedTableFiles(const TableFiles& table) {
  for (const std::string& name : table.fileNames()) {
    const std::optional<px::EntryInfo> info = table.fileSystem->entryInfo(table.pathOf(name));
    if (info && info->link)
      return px::Status::failure(px::Code::kFileWriteFailed, table.pathOf(name),
                                 "is a symbolic link: a table is rebuilt only where its files are "
                                 "(rebuild the file the link points to)");
  }
  return px::Status::success();
}

// The template a table without a readable header of its own is rebuilt by: its .DB, whose fields
// the rebuilt table gets (its indexes are the table's own, described by those fields). A table
// whose own header reads is rebuilt by it, not by another's.
px::Status openStructureSource(const TableFiles& table, const std::string& templatePath, StructureSource& source) {
  px::OpenOptions own;
  own.fileSystem = table.fileSystem;
  bool unusable = false;
  if (px::Status s = ownFieldsUnusable(*table.fileSystem, table.dbPath(), unusable); !s.ok()) return s;
  if (!unusable)
    return px::Status::failure(px::Code::kInvalidArgument, table.dbName,
                               "its own header is readable: it is rebuilt by its own structure, not by another "
                               "table's (leave out --structure-from)");
  px::TableFile& structure = source.table;
  source.templatePath = templatePath;
  source.note.kind = px::FindingKind::kStructureFromTemplate;
  source.note.severity = px::defaultSeverity(source.note.kind);
  source.note.file = table.dbName;
  source.note.found = px::sayNamed(px::Phrase::kFieldDefinitionsOf, templatePath);
  source.note.detail = px::say(px::Phrase::kOwnHeaderUnreadable);
  TableFiles other;
  if (px::Status s = locateTableAt(*table.fileSystem, templatePath, other); !s.ok()) return s;
  if (other.dbPath() == table.dbPath())
    return px::Status::failure(px::Code::kInvalidArgument, templatePath, "is the table itself, not another table");
  if (px::Status s = px::TableFile::open(other.dbPath(), px::FileKind::kTable, structure, own); !s.ok())
    return px::Status::failure(px::Code::kNotRepairable, templatePath,
                               "cannot give the table its structure: " + s.message());
  // Before anything is described by the template's fields, they must fit the table.
  ReadWatch watch(*table.fileSystem);
  px::OpenOptions byTemplate;
  byTemplate.fileSystem = &watch;
  byTemplate.structure = &structure;
  px::TableFile read;
  if (px::Status s = px::TableFile::open(table.dbPath(), px::FileKind::kTable, read, byTemplate); !s.ok()) return s;
  const px::Status fits = checkStructureFits(watch, table.dbPath(), read, structure.fileName());
  return watch.failed() ? watch.firstFailure() : fits;
}

// The fields of a table whose own field list is unusable, from its other files: when they do not
// give them, the rebuild is refused saying what is missing and that a template can give them.
px::Status familyStructureSource(const TableFiles& table, StructureSource& source) {
  FamilyStructure family;
  px::FindingValue why;
  if (px::Status s = readWatched(table, [&](const TableFiles& watched) { return recoverStructure(watched, family, why); });
      !s.ok())
    return s;
  source.note = recoveredStructureNote(table, family);
  source.table = std::move(family.table);
  return px::Status::success();
}

}  // namespace

px::Status prepareRebuild(const std::string& path, const char* cp932Path, const CRTblDesc* desc,
                          const std::string& rebuildName, const RebuildRequest& request, PreparedRebuild& p) {
  RebuildNames& names = p.names;
  if (px::Status s = sideTableName(rebuildName.c_str(), "rebuild name", names.rebuild); !s.ok()) return s;
  if (px::Status s = sideTableName(request.backupTable.c_str(), "backup table", names.backup); !s.ok()) return s;
  if (px::Status s = sideTableName(request.keyViolTable.c_str(), "key-violation table", names.keyViol); !s.ok())
    return s;
  if (px::Status s = sideTableName(request.problemTable.c_str(), "problem table", names.problem); !s.ok())
    return s;
  // The four share one folder, and companions share their table's stem.
  const std::string stems[] = {upperAscii(stemOf(names.rebuild)), upperAscii(stemOf(names.backup)),
                               upperAscii(stemOf(names.keyViol)), upperAscii(stemOf(names.problem))};
  for (int i = 0; i < 4; ++i)
    for (int j = i; j < 4; ++j)
      if ((i != j && stems[i] == stems[j]) || stems[j] == upperAscii(kJournalName))
        return px::Status::failure(px::Code::kInvalidArgument, "side-table names",
                                   "the rebuilt table, the backup, the key violations and the problem "
                                   "records need names of their own (\"" + stems[j] + "\")");

  if (px::Status s = locateTableAt(*request.fileSystem, path, p.table); !s.ok()) return s;
  if (px::Status s = refuseLinkedTableFiles(p.table); !s.ok()) return s;
  p.users = findTableUsers(p.table, request.openFiles.get());
  if (px::Status s = refuseWhileInUse(p.table, p.users, request.ignoreLockFiles); !s.ok()) return s;
  if (px::Status s = lockForChange(*request.fileSystem, path, p.table, p.lock); !s.ok()) return s;
  if (!request.structureFrom.empty()) {
    if (px::Status s = openStructureSource(p.table, request.structureFrom, p.structure); !s.ok()) return s;
    p.byOtherStructure = true;
  } else {
    bool unusable = false;
    if (px::Status s = readWatched(p.table, [&](const TableFiles& watched) {
          return ownFieldsUnusable(*watched.fileSystem, watched.dbPath(), unusable);
        });
        !s.ok())
      return s;
    if (unusable) {
      if (px::Status s = familyStructureSource(p.table, p.structure); !s.ok()) return s;
      p.byOtherStructure = true;
    }
  }
  const px::Header* fields = p.structureSource() != nullptr ? &p.structure.table.header() : nullptr;
  if (px::Status s = readWatched(p.table, [&](const TableFiles& watched) {
        return describeTable(watched, p.description, fields);
      });
      !s.ok())
    return s;
  if (desc != nullptr)
    if (px::Status s = matchesDescription(*desc, cp932Path, p.description); !s.ok()) return s;
  return px::Status::success();
}

namespace {

px::Status rebuildNamed(const std::string& path, const char* cp932Path, const CRTblDesc* desc,
                        const std::string& rebuildName, const RebuildRequest& request, RebuildReport& report) {
  report = RebuildReport{};
  ListingCache listings(*request.fileSystem);  // the table's directory listed once, until the rebuild changes it
  RebuildRequest listed = request;
  listed.fileSystem = &listings;
  PreparedRebuild p;
  if (px::Status s = prepareRebuild(path, cp932Path, desc, rebuildName, listed, p); !s.ok()) return s;
  if (px::Status s = Rebuild(p.table, p.description, p.names, listed, report, p.structureSource()).run(); !s.ok())
    return s;
  noteUsers(p.table, p.users, report.findings);
  return px::Status::success();
}

}  // namespace

px::Status rebuildTable(const char* cp932Path, const CRTblDesc& desc, const RebuildRequest& request,
                        RebuildReport& report) {
  report = RebuildReport{};
  const std::string rebuildName(desc.rebuildName, strnlen(desc.rebuildName, sizeof desc.rebuildName));
  std::string path;
  if (px::Status s = nativeTablePath(cp932Path, path); !s.ok()) return s;
  return rebuildNamed(path, cp932Path, &desc, rebuildName, request, report);
}

px::Status rebuildTable(const char* cp932Path, const std::string& rebuildName, const RebuildRequest& request,
                        RebuildReport& report) {
  report = RebuildReport{};
  std::string path;
  if (px::Status s = nativeTablePath(cp932Path, path); !s.ok()) return s;
  return rebuildNamed(path, nullptr, nullptr, rebuildName, request, report);
}

px::Status rebuildTableAt(const std::string& path, const std::string& rebuildName, const RebuildRequest& request,
                          RebuildReport& report) {
  return rebuildNamed(path, nullptr, nullptr, rebuildName, request, report);
}

px::Status verifyThenRebuildAt(const std::string& path, const VerifyRequest& check, const RebuildDecision& decide,
                               const std::string& rebuildName, const RebuildRequest& request, VerifyReport& verdict,
                               RebuildReport& report, px::Status& rebuilt) {
  verdict = VerifyReport{};
  report = RebuildReport{};
  rebuilt = px::Status::success();
  // Rows read by another table's structure are not what a check by the table's own header reads:
  // the verdict and the rebuild each read the table then.
  if (!request.structureFrom.empty()) {
    if (px::Status s = verifyTableAt(path, check, verdict); !s.ok()) return s;
    if (decide(verdict)) rebuilt = rebuildTableAt(path, rebuildName, request, report);
    return px::Status::success();
  }
  std::string problemName;
  if (px::Status s = sideTableName(check.problemTable.c_str(), "verification table", problemName); !s.ok()) return s;
  // The table's directory is listed once for all that looks for files in it, until the rebuild
  // changes it.
  ListingCache listings(*request.fileSystem);
  RebuildRequest listed = request;
  listed.fileSystem = &listings;
  PreparedRebuild p;
  if (const px::Status refused = prepareRebuild(path, nullptr, nullptr, rebuildName, listed, p); !refused.ok()) {
    // No rebuild can follow (the table is in use, say): the verdict as ever, then the refusal.
    p.lock.release();
    if (px::Status s = verifyTableAt(path, check, verdict); !s.ok()) return s;
    if (decide(verdict)) rebuilt = refused;
    return px::Status::success();
  }
  // The check reads the table under the rebuild's lock, so the rebuild takes what it read.
  Rebuild rebuild(p.table, p.description, p.names, listed, report);
  Verification v;
  if (px::Status s = rebuild.check(checkSettingsOf(check), v); !s.ok()) return s;
  reportVerification(p.table, check, problemName, p.users, v, verdict);
  if (!decide(verdict)) return px::Status::success();
  rebuilt = rebuild.run();
  if (rebuilt.ok()) noteUsers(p.table, p.users, report.findings);
  return px::Status::success();
}

px::Status restoreTableAt(const std::string& path, const RestoreRequest& request, RestoreReport& report) {
  report = RestoreReport{};
  TableFiles table;
  TableLock lock;
  if (px::Status s = lockForChange(*request.fileSystem, path, table, lock); !s.ok()) return s;
  // The application still writing into the files a restore replaces would lose its writes.
  if (px::Status s = refuseWhileInUse(table, findTableUsers(table), request.ignoreLockFiles); !s.ok()) return s;
  std::string from;
  if (request.fromFolder.empty()) {
    if (px::Status s = newestBackupFolder(table, from); !s.ok()) return s;
  } else {
    // Only a rebuild folder of this very table: a restore never takes files from elsewhere.
    const std::string wanted = px::baseName(request.fromFolder);
    for (const std::string& f : rebuildFolders(table))
      if (px::baseName(f) == wanted) from = f;
    if (from.empty())
      return px::Status::failure(px::Code::kFileNotFound, request.fromFolder,
                                 "not a rebuild folder of " + table.dbName + " (see " + tableFolder(table) + ")");
  }
  report.restoredFrom = from;
  return restoreFromFolder(table, from, report.folder, report.backupFiles);
}

px::Status pruneTableAt(const std::string& path, std::size_t keep, px::FileSystem& fileSystem, PruneReport& report) {
  report = PruneReport{};
  TableFiles table;
  TableLock lock;
  if (px::Status s = lockForChange(fileSystem, path, table, lock); !s.ok()) return s;
  if (px::Status s = pruneRebuildFolders(table, keep, report.removed); !s.ok()) return s;
  report.kept = rebuildFolders(table).size();
  return px::Status::success();
}

px::Status listTableFiles(px::FileSystem& fileSystem, const std::string& nativeDirectory,
                          std::vector<std::string>& names) {
  std::vector<std::string> entries;
  if (px::Status s = fileSystem.listDirectory(nativeDirectory, entries); !s.ok()) return s;
  names.clear();
  for (const std::string& n : entries) {
    const std::size_t dot = n.rfind('.');
    if (dot != std::string::npos && upperAscii(n.substr(dot + 1)) == "DB") names.push_back(n);
  }
  std::sort(names.begin(), names.end());
  return px::Status::success();
}

const char* recoveryFolderName() { return kRecoveryDirName; }

std::unique_ptr<px::FileSystem> listingOnce(px::FileSystem& inner) { return std::make_unique<ListingCache>(inner); }

std::shared_ptr<const OpenFiles> openFilesNow() { return std::make_shared<const OpenFiles>(OpenFiles::aside()); }

namespace {
std::atomic<px::FileSystem*> gAbiFileSystem{nullptr};
}  // namespace

px::FileSystem& abiFileSystem() {
  px::FileSystem* set = gAbiFileSystem.load(std::memory_order_acquire);
  return set != nullptr ? *set : px::FileSystem::posix();
}

void setAbiFileSystem(px::FileSystem* fileSystem) { gAbiFileSystem.store(fileSystem, std::memory_order_release); }

}  // namespace vell
