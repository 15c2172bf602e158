/*
 * Wraps one library session: the constructor opens it, and the destructor closes it only if
 * opening returned 0. verify and rebuild pass the fixed table names. rebuild runs count, fill and
 * rebuild in that order through a PreparedDescriptor and returns the first nonzero status.
 */
#include "support/vell_calls.h"

#include <algorithm>
#include <filesystem>

#include "mervo/status_codes.h"
#include "platform/Exceptions.h"
#include "support/prepared_descriptor.h"
#include "vell32/vell32.h"

namespace vellcalls {

Session::Session() { initStatus_ = VellInit(&handle_); }
Session::~Session() {
  if (initStatus_ == 0) VellExit(handle_);
}

std::uint16_t Session::verify(const std::string& dbPath, std::uint32_t& level) const {
  return VellVerifyTable(handle_, dbPath.c_str(), "PARADOX", kVerifyTable, 0, 0, &level);
}

std::uint16_t Session::rebuild(const std::string& dbPath) const {
  // An EOutOfMemory from allocating the low-memory arrays becomes a status code, so callers only
  // ever get codes.
  try {
    mervo::test::PreparedDescriptor prepared(handle_, dbPath);
    if (prepared.status() != 0) return prepared.status();
    if (std::uint16_t s = VellFillCRTblDesc(handle_, &prepared.desc, dbPath.c_str(), 0); s != 0) return s;
    return VellRebuildTable(handle_, dbPath.c_str(), "PARADOX", kBackupTable, kKeyViolTable, kProblemTable,
                            &prepared.desc);
  } catch (const EOutOfMemory&) {
    return MERVO_OUT_OF_MEMORY;  // as the window reports it
  }
}

std::vector<std::string> rebuildFolders(const std::string& dbPath) {
  namespace fs = std::filesystem;
  const fs::path db(dbPath);
  const fs::path folder = db.parent_path() / "Recovery" / db.filename();
  std::vector<std::string> out;
  std::error_code ec;
  // A table never rebuilt gives an empty list; the error_code overloads keep errors from throwing.
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_directory() && e.path().filename().string().rfind("rebuild-", 0) == 0)
      out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vellcalls
