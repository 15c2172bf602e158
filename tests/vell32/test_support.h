// Helpers for the table-utility tests: real tables in scratch directories, snapshots of a
// directory's files, and what a table holds, record by record.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/table_file.h"
#include "support/fixture_builder.h"
#include "support/real_fixtures.h"

namespace vt {

// Runs `step` in a child process and returns the child's exit status: 0 when the step succeeded,
// 1 when it failed, or what a test file system that stops the child exits with (86); -1 when the
// child did not exit.
int runInChild(const std::function<px::Status()>& step);
// The same on a faulting file system that stops the child dead at the stopAt-th operation that
// changes the disk.
int runStoppedAt(std::uint64_t stopAt, const std::function<px::Status(px::FileSystem&)>& step);

// Every regular file directly in dir (not in subfolders), by name, with its bytes.
using Snapshot = std::map<std::string, std::vector<std::uint8_t>>;
Snapshot snapshot(const std::string& dir);
// Only the files of table families (.DB and its companions), not other files of the directory.
Snapshot tableFilesOf(const Snapshot& all);
// Files of a rebuild folder's backup: name -> bytes, the backup stem replaced by the table's.
Snapshot backupAsOriginal(const std::string& rebuildFolder, const std::string& backupStem, const std::string& tableStem,
                          const std::string& dbName);

// A record as text that survives a rebuild: each field's value (blobs fetched whole from the .MB).
std::vector<std::string> recordsOf(const std::string& dbPath);
std::multiset<std::string> recordSet(const std::string& dbPath);

// The rebuild folders of a table (sorted), and its verify folder.
std::vector<std::string> rebuildFoldersOf(const std::string& dir, const std::string& dbName);

// A small keyed table with a memo field and a secondary index, several blocks: ORDERS.DB.
// Rows: Id (long, key) = 1..n, Name (alpha 20), Amount (number), Memo (memo, leader 10; every
// 3rd value longer than the leader), Flag (logical).
px::fixtures::BuiltTable buildOrders(const std::string& dir, std::uint64_t rows = 60, std::uint32_t encryptionKey = 0);
// An unkeyed table of alpha and short fields: NOTES.DB.
px::fixtures::BuiltTable buildNotes(const std::string& dir, std::uint64_t rows = 40);
// An unkeyed table of code page 932 whose fields have Japanese names, 氏名 (alpha 20) and 会員
// (logical): KAIIN.DB.
px::fixtures::BuiltTable buildMembers(const std::string& dir, std::uint64_t rows = 30);

std::vector<std::uint8_t> readBytes(const std::string& path);

}  // namespace vt
