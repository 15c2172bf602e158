// Undoing a rebuild, and letting old rebuild folders go.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "paradox/status.h"
#include "table_files.h"

namespace vell {

// Puts the backup kept in `fromFolder` (a rebuild folder of the table, its swap done) back in
// place of the table's files, through a rebuild folder of its own: the files replaced are kept
// there as its backup, so that the restore can itself be undone, and its journal makes it
// crash-safe as a rebuild's swap is. The caller holds the table's exclusive lock and has settled
// any interrupted swap. `folder` gets the new folder.
px::Status restoreFromFolder(const TableFiles& table, const std::string& fromFolder, std::string& folder,
                             std::vector<std::string>& backupFiles);

// The newest rebuild folder that holds a backup; kFileNotFound when there is none.
px::Status newestBackupFolder(const TableFiles& table, std::string& folder);

// Removes the rebuild folders older than the newest `keep` (at least one is always kept), and
// only those whose swap is done; `removed` lists them.
px::Status pruneRebuildFolders(const TableFiles& table, std::size_t keep, std::vector<std::string>& removed);

}  // namespace vell
