// What the paths of a command line name: tables, one by one, in the order a run takes them.
#pragma once

#include <string>
#include <vector>

namespace vell::cli {

struct Target {
  enum class Kind {
    kTable,         // a Paradox table to check (NAME.DB, or a name the library resolves)
    kNotParadox,    // a dBASE table (.DBF) found in a directory: reported, not checked
    kNoTableFound,  // a directory without any table
  };
  Kind kind = Kind::kTable;
  std::string path;  // as the file system has it
  bool fromDirectory = false;
};

// Each path in turn: a directory gives its .DB tables sorted by name (with recursive, those of its
// subdirectories after them, never a recovery folder and never through a symbolic link), and its
// .DBF files as kNotParadox; anything else is taken as a table, for the library to find or refuse.
std::vector<Target> expandPaths(const std::vector<std::string>& paths, bool recursive);

}  // namespace vell::cli
