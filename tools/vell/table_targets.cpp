#include "table_targets.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "vell32/operations.h"

namespace vell::cli {
namespace {

std::string upperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
}

// One directory's tables, then (recursive) its subdirectories' in name order. Returns whether
// any table or dBASE file was found below dir.
bool expandDirectory(const std::string& dir, bool recursive, std::vector<Target>& out) {
  std::vector<std::string> tables, dbase, subdirs;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // symlink_status: a linked directory is not walked, so a link cannot lead the run in a loop
    // or out of the tree the operator named.
    const std::filesystem::file_type type = it->symlink_status(ec).type();
    if (ec) break;
    if (type == std::filesystem::file_type::directory) {
      if (recursive && name != vell::recoveryFolderName()) subdirs.push_back(name);
      continue;
    }
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) continue;
    const std::string ext = upperAscii(name.substr(dot + 1));
    if (ext == "DB") tables.push_back(name);
    else if (ext == "DBF") dbase.push_back(name);
  }
  std::vector<std::pair<std::string, Target::Kind>> found;
  for (const std::string& n : tables) found.emplace_back(n, Target::Kind::kTable);
  for (const std::string& n : dbase) found.emplace_back(n, Target::Kind::kNotParadox);
  std::sort(found.begin(), found.end());
  for (const auto& [name, kind] : found) out.push_back(Target{kind, joined(dir, name), true});
  bool any = !found.empty();
  std::sort(subdirs.begin(), subdirs.end());
  for (const std::string& sub : subdirs) any = expandDirectory(joined(dir, sub), recursive, out) || any;
  return any;
}

}  // namespace

std::vector<Target> expandPaths(const std::vector<std::string>& paths, bool recursive) {
  std::vector<Target> targets;
  for (const std::string& path : paths) {
    if (!isDirectory(path)) {
      targets.push_back(Target{Target::Kind::kTable, path, false});
      continue;
    }
    if (!expandDirectory(path, recursive, targets)) targets.push_back(Target{Target::Kind::kNoTableFound, path, false});
  }
  return targets;
}

}  // namespace vell::cli
