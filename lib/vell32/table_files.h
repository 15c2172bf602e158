// Where a table's files are: the .DB named by the caller and the companions beside it.
//
// Callers name a table by a code-page-932 path with '\' or '/' separators ("D:\data\ORDERS.DB" as
// the window builds it, or "/srv/orva\ORDERS.DB"); the extension may be left out. Companions are
// matched by base name and extension without regard to ASCII case, as tables travel between
// systems that ignore case ("fk1.px" beside "fk1.db").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/status.h"

namespace vell {

// What a companion file is, from its extension.
enum class CompanionKind { kPrimaryIndex, kMemo, kValidity, kSecondaryData, kSecondaryTree };

struct Companion {
  CompanionKind kind;
  std::string extension;  // upper case: "PX", "MB", "VAL", "X02", "Y0C", "XG0", "YG1"
  std::string name;       // the file name as on disk ("fk1.px")
};

struct TableFiles {
  px::FileSystem* fileSystem = &px::FileSystem::posix();  // where the files are
  std::string directory;  // native (UTF-8, '/'), absolute, without links; empty for the root
  std::string dbName;     // "ORDERS.DB" as on disk
  std::string baseName;   // "ORDERS"
  std::vector<Companion> companions;  // sorted by extension

  std::string pathOf(const std::string& name) const { return directory + "/" + name; }
  // The directory as the file system takes it: "/" for the root.
  std::string directoryPath() const { return directory.empty() ? "/" : directory; }
  std::string dbPath() const { return pathOf(dbName); }
  const Companion* companion(std::string_view extension) const;  // upper-case extension
  // The .DB first, then every companion.
  std::vector<std::string> fileNames() const;
  // "ORDERS.PX" for a companion the table does not have yet: the base name, and the extension in
  // the letter case of the .DB's own ("memo.db" -> "memo.px").
  std::string nameFor(std::string_view extension) const;
};

// A path as the C ABI gives it: code page 932, '\\' or '/' between folders. kInvalidArgument when
// it is not code page 932 text.
px::Status nativeTablePath(std::string_view cp932Path, std::string& nativePath);

// The table at a path as the file system has it. kInvalidArgument when the path is empty;
// kFileNotFound when there is no such table file; kNotParadox when the name is not a .DB.
px::Status locateTableAt(px::FileSystem& fileSystem, const std::string& nativePath, TableFiles& out);
// The same for a code-page-932 path.
px::Status locateTable(px::FileSystem& fileSystem, std::string_view cp932Path, TableFiles& out);

// The kind a companion extension names ("px", "X0C", "yg1" ...); nullopt for any other.
std::optional<CompanionKind> companionKind(std::string_view extension);

std::string upperAscii(std::string_view s);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// A side-table name given by a caller ("VERIFY.DB", "Backup.Db"): a plain file name in code page
// 932. Returns it in UTF-8. A name with a directory part, "." or "..", or not valid code page 932
// is refused (kInvalidArgument): side tables go only where this library puts them.
px::Status sideTableName(const char* cp932Name, const char* role, std::string& utf8Name);

// "Backup.Db" -> "Backup"; a name without a dot is its own base.
std::string stemOf(std::string_view fileName);
// "Backup.Db" -> "Db"; empty for a name without a dot.
std::string extensionOf(std::string_view fileName);

}  // namespace vell
