/*
 * Reports who else may be using a table. Processes with its files open are found by walking /proc
 * and matching device and inode numbers. The engine lock files beside it, named by
 * isEngineLockFile, are sorted into live, stale or unknown by probing each with an exclusive lock
 * and reading /proc/self/mountinfo to learn whether the mount passes locks on to other machines.
 * OpenFiles keeps the walk as a shared future, made at once (now) or on a thread (aside), so it
 * can run while other work goes on; processesWith reads it later. findTableUsers combines both,
 * and describeUsers joins the lists into one line.
 */
#include "table_users.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "paradox/file_io.h"

namespace vell {
namespace {

using FileId = std::pair<dev_t, ino_t>;

// The table's files by identity, so that any name a process opened one by counts.
std::map<FileId, std::string> idsOf(const TableFiles& table) {
  std::map<FileId, std::string> ids;
  for (const std::string& name : table.fileNames()) {
    struct stat st {};
    // A file that fails stat is left out; when two names share an identity, emplace keeps the
    // first.
    if (::stat(table.pathOf(name).c_str(), &st) == 0) ids.emplace(FileId{st.st_dev, st.st_ino}, name);
  }
  return ids;
}

std::vector<std::string> numericEntries(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (!n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
      out.push_back(n);
  }
  ::closedir(d);
  return out;
}

std::string commandOf(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// "/mnt/my\040share" -> "/mnt/my share"
std::string unescapeMountField(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string_view digits = field.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        // Three octal digits make one byte: "\040" -> 0*64 + 4*8 + 0 = 32, a space.
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool under(const std::string& directory, const std::string& mountPoint) {
  if (mountPoint == "/") return true;
  // A prefix alone is not enough: "/mnt/a" must not count as holding "/mnt/ab".
  return directory.compare(0, mountPoint.size(), mountPoint) == 0 &&
         (directory.size() == mountPoint.size() || directory[mountPoint.size()] == '/');
}

bool keepsLocksLocal(const std::string& type, const std::string& options) {
  std::set<std::string> set;
  std::istringstream in(options);
  for (std::string o; std::getline(in, o, ',');) set.insert(o);
  // rfind at 0 tests for a prefix, which covers both "nfs" and "nfs4". NFS with nolock or local
  // locks, CIFS/SMB3 with nobrl, and sshfs keep locks on this machine, so a free lock there says
  // nothing of other machines.
  if (type.rfind("nfs", 0) == 0)
    return set.count("nolock") > 0 || set.count("local_lock=all") > 0 || set.count("local_lock=posix") > 0;
  if (type == "cifs" || type == "smb3") return set.count("nobrl") > 0;
  return type == "fuse.sshfs";
}

// Live when the whole-file exclusive lock cannot be had; stale when it can and the mount passes
// locks on; unknown otherwise.
void classifyLockFiles(const TableFiles& table, const std::vector<std::string>& names, bool locksTell,
                       TableUsers& users) {
  for (const std::string& name : names) {
    px::FileLock probe;
    const px::Status s = px::FileLock::acquire(*table.fileSystem, table.pathOf(name), px::LockMode::kExclusive, probe);
    probe.release();
    // The probe is released at once. Free where locks reach others -> stale; free otherwise ->
    // unknown; kTableInUse -> live; a file gone meanwhile is dropped; any other failure ->
    // unknown.
    if (s.ok() && locksTell) users.staleLockFiles.push_back(name);
    else if (s.ok()) users.unknownLockFiles.push_back(name);
    else if (s.code == px::Code::kTableInUse) users.liveLockFiles.push_back(name);
    else if (s.code != px::Code::kFileNotFound) users.unknownLockFiles.push_back(name);
  }
}

}  // namespace

OpenFiles OpenFiles::now() {
  OpenFiles out;
  std::promise<std::vector<Process>> walked;
  // An already-ready future makes now() the same shape as aside(), so processesWith reads both
  // alike.
  walked.set_value(walk());
  out.processes_ = walked.get_future().share();
  return out;
}

OpenFiles OpenFiles::aside() {
  OpenFiles out;
  try {
    out.processes_ = std::async(std::launch::async, &OpenFiles::walk).share();
  } catch (const std::system_error&) {
    // When no thread can be started, the walk is made here instead.
    return now();
  }
  return out;
}

std::vector<OpenFiles::Process> OpenFiles::walk() {
  std::vector<Process> out;
  const std::string self = std::to_string(::getpid());
  std::vector<std::string> pids = numericEntries("/proc");
  // Numeric order: the shorter name first, so "9" comes before "10".
  std::sort(pids.begin(), pids.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& pid : pids) {
    if (pid == self) continue;
    const std::string fdDir = "/proc/" + pid + "/fd";
    Process p{pid, {}};
    for (const std::string& fd : numericEntries(fdDir)) {
      struct stat st {};
      // stat through the fd entry gives the identity of the open file. Descriptors that fail stat,
      // closed meanwhile or not readable, are skipped.
      if (::stat((fdDir + "/" + fd).c_str(), &st) == 0) p.files.emplace_back(st.st_dev, st.st_ino);
    }
    if (p.files.empty()) continue;
    // Sorted so processesWith can use binary_search.
    std::sort(p.files.begin(), p.files.end());
    out.push_back(std::move(p));
  }
  return out;
}

std::vector<std::string> OpenFiles::processesWith(const TableFiles& table) const {
  std::vector<std::string> out;
  const std::map<FileId, std::string> ids = idsOf(table);
  // When none of the table's files exists, the walk is not read. A default OpenFiles has no valid
  // future; for aside, get() waits for the walk.
  if (ids.empty() || !processes_.valid()) return out;
  for (const Process& p : processes_.get()) {
    std::set<std::string> open;
    for (const auto& [id, name] : ids)
      if (std::binary_search(p.files.begin(), p.files.end(), id)) open.insert(name);
    if (open.empty()) continue;
    std::string names;
    for (const std::string& n : open) names += (names.empty() ? "" : " ") + n;
    // Example: "pid 1234 (app): ORDERS.DB ORDERS.PX", the names in set order.
    out.push_back("pid " + p.pid + " (" + commandOf(p.pid) + "): " + names);
  }
  return out;
}

bool locksReachOtherUsers(std::string_view mountinfo, const std::string& directory) {
  std::string bestPoint;
  bool bestLocal = false;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    // id parent dev root mount-point mount-options [optional...] - type source super-options
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string x; words >> x;) w.push_back(x);
    const auto dash = std::find(w.begin(), w.end(), "-");
    // A usable line has at least six fields before the "-" and type, source and super-options
    // after it.
    if (w.size() < 6 || dash == w.end() || w.end() - dash < 4) continue;
    const std::string point = unescapeMountField(w[4]);
    // The longest mount point holding the directory wins; a later one of equal length replaces the
    // earlier.
    if (!under(directory, point) || point.size() < bestPoint.size()) continue;
    bestPoint = point;
    bestLocal = keepsLocksLocal(*(dash + 1), w[5] + "," + *(dash + 3));
  }
  // With no matching mount, bestLocal stays false, so locks are taken to reach other users.
  return !bestLocal;
}

bool isEngineLockFile(const std::string& name, const std::string& baseName) {
  const std::string upper = upperAscii(name);
  return upper == "PDOXUSRS.LCK" || upper == "PARADOX.LCK" || upper == "PDOXUSRS.NET" ||
         upper == upperAscii(baseName) + ".LCK";
}

TableUsers findTableUsers(const TableFiles& table, const OpenFiles* openFiles) {
  TableUsers users;
  // The lock files' families only: a directory of many tables is not read whole for each of them.
  std::vector<std::string> names;
  for (const std::string_view stem : {std::string_view("PDOXUSRS"), std::string_view("PARADOX"),
                                      std::string_view(table.baseName)}) {
    std::vector<std::string> family;
    // The status is not checked; any names it returns are filtered by isEngineLockFile.
    table.fileSystem->listFamily(table.directoryPath(), stem, family);
    for (std::string& n : family)
      if (isEngineLockFile(n, table.baseName)) names.push_back(std::move(n));
  }
  std::sort(names.begin(), names.end());
  // A table named PDOXUSRS or PARADOX lists the same family twice, so duplicates are dropped.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  if (!names.empty()) {
    std::ifstream mounts("/proc/self/mountinfo");
    const std::string mountinfo{std::istreambuf_iterator<char>(mounts), std::istreambuf_iterator<char>()};
    // Without the mount table nothing says locks stay local: they are taken as they are found.
    const bool locksTell = mountinfo.empty() || locksReachOtherUsers(mountinfo, table.directoryPath());
    classifyLockFiles(table, names, locksTell, users);
  }
  // Without a walk from the caller, /proc is walked now.
  users.processes = openFiles != nullptr ? openFiles->processesWith(table) : OpenFiles::now().processesWith(table);
  return users;
}

std::string describeUsers(const std::vector<std::string>& lockFiles, const std::vector<std::string>& processes) {
  std::string out;
  for (const std::vector<std::string>* list : {&lockFiles, &processes})
    for (const std::string& s : *list) out += (out.empty() ? "" : ", ") + s;
  return out;
}

}  // namespace vell
