/*
 * Makes and finds the side folders under a table's directory: Recovery, then one folder per table
 * holding the lock file, the verify folder and the rebuild folders. A folder made here lasts only
 * once the directory holding it is synced, so each new folder is followed by a sync of its parent.
 * The verify and rebuild folders are made only after ensureTableFolder has made their parents.
 * rebuildFolders lists the rebuild folders oldest first, going by the stamp in their names.
 */
#include "recovery_folder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "paradox/file_io.h"

namespace vell {
namespace {

// A failed makeDirectory, or a path that is still no directory afterwards, both become
// kDirectoryUnwritable; the message is the failure's own when there was one.
px::Status makeDir(px::FileSystem& fs, const std::string& path) {
  px::Status s = fs.makeDirectory(path);
  if (!s.ok() || !fs.directoryExists(path))
    return px::Status::failure(px::Code::kDirectoryUnwritable, path,
                               s.ok() ? "exists but is not a directory" : s.what);
  return s;
}

// Resolution is one second, so two rebuilds in the same second get the same stamp;
// createRebuildFolder then adds a number.
std::string utcStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A new folder lasts once the directory holding it is synced: until then a power cut takes it,
// and everything in it, the backup of a rebuild included.
px::Status makeLastingDir(px::FileSystem& fs, const std::string& parent, const std::string& path) {
  const std::optional<px::EntryInfo> there = fs.entryInfo(path);
  // A real directory already there is taken as it is, and its parent is not synced again.
  if (there && !there->link && there->kind == px::EntryKind::kDirectory) return px::Status::success();
  if (there) return makeDir(fs, path);  // refuses a link, or a file of that name
  // Only a folder made by this call syncs its parent.
  if (px::Status s = makeDir(fs, path); !s.ok()) return s;
  return fs.syncDirectory(parent);
}

}  // namespace

std::string recoveryRoot(const TableFiles& t) { return t.pathOf(kRecoveryDirName); }
std::string tableFolder(const TableFiles& t) { return recoveryRoot(t) + "/" + t.dbName; }
std::string verifyFolder(const TableFiles& t) { return tableFolder(t) + "/" + kVerifyDirName; }
std::string lockFilePath(const TableFiles& t) { return tableFolder(t) + "/" + kLockFileName; }

px::Status ensureTableFolder(const TableFiles& t) {
  px::FileSystem& fs = *t.fileSystem;
  if (px::Status s = makeLastingDir(fs, t.directoryPath(), recoveryRoot(t)); !s.ok()) return s;
  if (px::Status s = makeLastingDir(fs, recoveryRoot(t), tableFolder(t)); !s.ok()) return s;
  const std::string lock = lockFilePath(t);
  const std::optional<px::EntryInfo> existing = fs.entryInfo(lock);
  // A link in place of the lock file is refused, so that nothing is written through it.
  if (existing && existing->link)
    return px::Status::failure(px::Code::kDirectoryUnwritable, lock,
                               "is a symbolic link: nothing is written through one");
  if (!existing) {
    px::Status s = px::writeFile(fs, lock, {}, px::CreateMode::kNew, false);
    // A create that fails is still accepted when the lock file exists afterwards: only its
    // presence matters.
    if (!s.ok() && !fs.fileExists(lock))
      return px::Status::failure(px::Code::kDirectoryUnwritable, lock, s.what);
  }
  return px::Status::success();
}

px::Status ensureVerifyFolder(const TableFiles& t, std::string& folder) {
  if (px::Status s = ensureTableFolder(t); !s.ok()) return s;
  folder = verifyFolder(t);
  return makeLastingDir(*t.fileSystem, tableFolder(t), folder);
}

px::Status createRebuildFolder(const TableFiles& t, std::string& folder) {
  if (px::Status s = ensureTableFolder(t); !s.ok()) return s;
  px::FileSystem& fs = *t.fileSystem;
  const std::string base = tableFolder(t) + "/" + kRebuildDirPrefix + utcStamp();
  // Tries the plain stamp first, then "-2" up to "-9999", skipping any name already taken.
  for (int n = 1; n < 10000; ++n) {
    const std::string candidate = n == 1 ? base : base + "-" + std::to_string(n);
    if (fs.entryInfo(candidate)) continue;  // a file, a folder or a link of that name
    px::Status s = fs.makeDirectory(candidate);
    if (!s.ok())
      return px::Status::failure(px::Code::kDirectoryUnwritable, candidate, s.what);
    // Until its directory is synced the folder may not last; a rebuild that cannot rely on it
    // stops, and leaves no folder behind.
    if (px::Status synced = fs.syncDirectory(tableFolder(t)); !synced.ok()) {
      // The folder is removed again, so a failed sync leaves nothing behind.
      fs.removeDirectory(candidate);
      return synced;
    }
    folder = candidate;
    return px::Status::success();
  }
  return px::Status::failure(px::Code::kDirectoryUnwritable, base, "no free rebuild folder name");
}

namespace {

// "rebuild-<time>" then "rebuild-<time>-2", "-3" ... "-10": by time, then by the number after it.
bool olderFolder(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& name) {
    // The dash is searched for after the prefix, so only a dash added for a taken name splits. A
    // name without one counts as number 1. For example, "…Z-10" becomes (stamp, 10) and sorts
    // after "…Z-2" by number rather than as text.
    const std::size_t dash = name.find('-', std::strlen(kRebuildDirPrefix));
    if (dash == std::string::npos) return std::pair<std::string, unsigned long>(name, 1);
    return std::pair<std::string, unsigned long>(name.substr(0, dash),
                                                 std::strtoul(name.c_str() + dash + 1, nullptr, 10));
  };
  return split(a) < split(b);
}

}  // namespace

std::vector<std::string> rebuildFolders(const TableFiles& t) {
  std::vector<std::string> names;
  std::vector<std::string> out;
  // A table folder that cannot be listed, such as one never made, gives an empty list.
  if (!t.fileSystem->listDirectory(tableFolder(t), names).ok()) return out;
  std::sort(names.begin(), names.end(), olderFolder);
  for (const std::string& n : names)
    if (n.rfind(kRebuildDirPrefix, 0) == 0 && t.fileSystem->directoryExists(tableFolder(t) + "/" + n))
      out.push_back(tableFolder(t) + "/" + n);
  return out;
}

}  // namespace vell
