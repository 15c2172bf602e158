#include "restore.h"

#include <algorithm>
#include <map>
#include <set>

#include "paradox/file_io.h"
#include "recovery_folder.h"
#include "swap_journal.h"

namespace vell {
namespace {

constexpr char kBackupName[] = "Backup.Db";          // the restore's own backup, as a rebuild names it
constexpr char kStagedStem[] = "Restored";           // the backup's copies, before the swap
constexpr char kOlderDefaultBackup[] = "BACKUP.DB";  // folders whose journal does not name the backup

// The backup's files in a folder: extension (upper case) -> file name.
px::Status backupFilesIn(px::FileSystem& fs, const std::string& folder, std::map<std::string, std::string>& files) {
  Journal journal;
  if (px::Status s = readJournal(fs, folder, journal); !s.ok()) return s;
  if (journal.state != JournalState::kDone)
    return px::Status::failure(px::Code::kInterruptedRebuild, folder, "the swap of this rebuild is not finished");
  std::vector<std::string> names;
  if (px::Status s = fs.listDirectory(folder, names); !s.ok()) return s;
  std::string db = journal.backup;
  if (db.empty())
    for (const std::string& n : names)
      if (upperAscii(n) == kOlderDefaultBackup) db = n;
  if (db.empty() || std::find(names.begin(), names.end(), db) == names.end())
    return px::Status::failure(px::Code::kFileNotFound, folder, "this rebuild folder holds no backup");
  files.clear();
  for (const std::string& n : names)
    if (stemOf(n) == stemOf(db) && !extensionOf(n).empty()) files[upperAscii(extensionOf(n))] = n;
  return px::Status::success();
}

}  // namespace

px::Status newestBackupFolder(const TableFiles& table, std::string& folder) {
  const std::vector<std::string> folders = rebuildFolders(table);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    std::map<std::string, std::string> files;
    if (backupFilesIn(*table.fileSystem, *it, files).ok()) {
      folder = *it;
      return px::Status::success();
    }
  }
  return px::Status::failure(px::Code::kFileNotFound, tableFolder(table), "no rebuild of this table kept a backup");
}

px::Status restoreFromFolder(const TableFiles& table, const std::string& fromFolder, std::string& folder,
                             std::vector<std::string>& backupFiles) {
  px::FileSystem& fs = *table.fileSystem;
  std::map<std::string, std::string> restored;
  if (px::Status s = backupFilesIn(fs, fromFolder, restored); !s.ok()) return s;
  if (restored.count("DB") == 0)
    return px::Status::failure(px::Code::kFileNotFound, fromFolder, "the backup has no .DB file");

  if (px::Status s = createRebuildFolder(table, folder); !s.ok()) return s;
  Journal journal;
  journal.state = JournalState::kPrepare;
  journal.table = table.dbName;
  journal.backup = kBackupName;
  bool decided = false;
  const auto fail = [&](const px::Status& s) {
    // Before the swap was decided the table's files were never touched: the next call removes
    // the folder (a "prepare" journal), as it does for an interrupted rebuild.
    if (!decided) finishOrUndoInterrupted(table);
    folder.clear();
    return s;
  };
  if (px::Status s = writeJournal(fs, folder, journal); !s.ok()) return fail(s);

  // The backup's copies, then the swap they make: each replaces the table file of its extension;
  // a table file of an extension the backup does not have goes (its copy stays in the new backup).
  std::set<std::string> replaced;
  for (const auto& [ext, name] : restored) {
    const std::string staged = std::string(kStagedStem) + "." + extensionOf(name);
    if (px::Status s = px::copyFile(fs, fromFolder + "/" + name, folder + "/" + staged); !s.ok()) return fail(s);
    journal.moves.emplace_back(staged, table.nameFor(ext));
    replaced.insert(table.nameFor(ext));
  }
  for (const Companion& c : table.companions)
    if (restored.count(c.extension) == 0) {
      journal.removals.push_back(c.name);
      replaced.insert(c.name);
    }
  // The files replaced, kept as this folder's backup.
  backupFiles.clear();
  for (const std::string& name : table.fileNames()) {
    const std::string target =
        name == table.dbName ? std::string(kBackupName) : stemOf(kBackupName) + "." + extensionOf(name);
    if (px::Status s = keepOriginal(fs, table.pathOf(name), folder + "/" + target, replaced.count(name) > 0); !s.ok())
      return fail(s);
    backupFiles.push_back(folder + "/" + target);
    journal.kept.emplace_back(target, name);  // what a refused swap is undone from
  }
  if (px::Status s = fs.syncDirectory(folder); !s.ok()) return fail(s);
  if (px::Status s = checkSwapRights(table, folder, journal); !s.ok()) return fail(s);

  journal.state = JournalState::kSwap;
  if (px::Status s = writeJournal(fs, folder, journal); !s.ok()) return fail(s);
  decided = true;
  return finishSwap(table, folder, journal);
}

px::Status pruneRebuildFolders(const TableFiles& table, std::size_t keep, std::vector<std::string>& removed) {
  px::FileSystem& fs = *table.fileSystem;
  removed.clear();
  const std::vector<std::string> folders = rebuildFolders(table);
  keep = std::max<std::size_t>(keep, 1);
  if (folders.size() <= keep) return px::Status::success();
  for (std::size_t i = 0; i + keep < folders.size(); ++i) {
    Journal journal;
    if (!readJournal(fs, folders[i], journal).ok() || journal.state != JournalState::kDone) continue;
    std::vector<std::string> names;
    if (px::Status s = fs.listDirectory(folders[i], names); !s.ok()) return s;
    // The journal goes last: a folder half removed still reads as a finished rebuild.
    for (const std::string& n : names)
      if (n != kJournalName)
        if (px::Status s = fs.remove(folders[i] + "/" + n); !s.ok()) return s;
    if (px::Status s = fs.remove(folders[i] + "/" + kJournalName); !s.ok()) return s;
    if (px::Status s = fs.removeDirectory(folders[i]); !s.ok()) return s;
    removed.push_back(folders[i]);
  }
  return fs.syncDirectory(tableFolder(table));
}

}  // namespace vell
