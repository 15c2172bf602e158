// Where side tables go: a recovery folder inside the table's directory, never among the tables.
//
//   <dir>/Recovery/                              one per directory of tables
//   <dir>/Recovery/<ORDERS.DB>/lock              serialises rebuilds and verifications of the table
//   <dir>/Recovery/<ORDERS.DB>/verify/           the latest verification's problem list (replaced)
//   <dir>/Recovery/<ORDERS.DB>/rebuild-<UTC>/    one per rebuild, kept for good: the backup, the
//                                                set-aside records, the journal of the swap
//
// The folder is named after the table's file name, so tables that differ only in extension case
// never share one; a rebuild folder is created with mkdir, which fails when it exists, so no
// rebuild ever writes into an earlier one.
#pragma once

#include <string>
#include <vector>

#include "paradox/status.h"
#include "table_files.h"

namespace vell {

inline constexpr char kRecoveryDirName[] = "Recovery";
inline constexpr char kVerifyDirName[] = "verify";
inline constexpr char kRebuildDirPrefix[] = "rebuild-";
inline constexpr char kLockFileName[] = "lock";

std::string recoveryRoot(const TableFiles& t);    // <dir>/Recovery
std::string tableFolder(const TableFiles& t);     // <dir>/Recovery/<ORDERS.DB>
std::string verifyFolder(const TableFiles& t);    // .../verify
std::string lockFilePath(const TableFiles& t);    // .../lock

// Creates Recovery/<table>/ (and the lock file) when missing. kDirectoryUnwritable when the
// directory does not allow it.
px::Status ensureTableFolder(const TableFiles& t);
px::Status ensureVerifyFolder(const TableFiles& t, std::string& folder);

// Creates a new, empty rebuild folder named after the current UTC time ("rebuild-20261216T031500Z",
// then "-2", "-3" ... when that name is taken).
px::Status createRebuildFolder(const TableFiles& t, std::string& folder);

// Every rebuild folder of the table, oldest first (the names sort by time).
std::vector<std::string> rebuildFolders(const TableFiles& t);

}  // namespace vell
