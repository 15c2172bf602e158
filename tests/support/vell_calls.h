// The table-utility library's C ABI called the way the window program calls it: verify, then
// count, fill and rebuild with the descriptor's group arrays in memory below 4 GiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vellcalls {

inline constexpr char kVerifyTable[] = "VERIFY.DB";
inline constexpr char kBackupTable[] = "BACKUP.DB";
inline constexpr char kKeyViolTable[] = "KEYVIOL.DB";
inline constexpr char kProblemTable[] = "PROBLEMS.DB";

// One session for the life of the object.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  std::uint16_t handle() const { return handle_; }
  std::uint16_t initStatus() const { return initStatus_; }

  // VellVerifyTable; *level is left alone on a failure.
  std::uint16_t verify(const std::string& dbPath, std::uint32_t& level) const;
  // VellGetCRTblDescCount, VellFillCRTblDesc and VellRebuildTable with the names above; the first
  // failing status, or 0.
  std::uint16_t rebuild(const std::string& dbPath) const;

 private:
  std::uint16_t handle_ = 0;
  std::uint16_t initStatus_ = 0;
};

// The rebuild folders of a table (<dir>/Recovery/<file name>/rebuild-*), oldest first.
std::vector<std::string> rebuildFolders(const std::string& dbPath);

}  // namespace vellcalls
