// The tables of a directory: Paradox (.DB) and dBASE (.DBF) files, the extension matched in any
// letter case, names as on disk, in code page 932.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mervo/status.h"

namespace narv {

struct TableName {
  std::string name;       // code page 932, without the extension
  std::string extension;  // as on disk ("DB", "db", "Dbf" ...)
};

// Whether name matches pattern: '*' stands for any run of characters, '?' for one character,
// ASCII letters match in either case. Both are UTF-8. "*.*" matches every name.
bool matchesPattern(std::string_view name, std::string_view pattern);

// The tables of directory (native path) whose file name matches pattern (UTF-8), sorted by the
// bytes of their code-page-932 name, then extension. shownDirectory names the directory in a
// failure's entry.
//   kDirectoryNotFound: the directory does not exist or is not a directory.
//   kFileUnreadable: it cannot be read.
//   kNotRepresentable: a matching table's file name has no code-page-932 form that leads back to
//     it (no table is left
//     out silently: one the program cannot name could never be checked).
mervo::Status listTables(const std::string& directory, const std::string& shownDirectory,
                      std::string_view pattern, std::vector<TableName>& tables);

}  // namespace narv
