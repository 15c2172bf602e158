#include "vell_calls.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "vell32/vell32.h"

namespace vellcalls {
namespace {

// Group arrays in memory a 32-bit slot can address.
class LowMemory {
 public:
  explicit LowMemory(std::size_t bytes) : size_(std::max<std::size_t>(bytes, 1)) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                   -1, 0);
    data_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
  }
  ~LowMemory() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  LowMemory(const LowMemory&) = delete;
  LowMemory& operator=(const LowMemory&) = delete;
  std::uint8_t* data() const { return data_; }
  std::uint32_t address() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data_));
  }

 private:
  std::size_t size_;
  std::uint8_t* data_ = nullptr;
};

void copyText(char* to, std::size_t size, const std::string& text) {
  std::memset(to, 0, size);
  std::memcpy(to, text.data(), std::min(text.size(), size - 1));
}

}  // namespace

Session::Session() { initStatus_ = VellInit(&handle_); }
Session::~Session() {
  if (initStatus_ == 0) VellExit(handle_);
}

std::uint16_t Session::verify(const std::string& dbPath, std::uint32_t& level) const {
  return VellVerifyTable(handle_, dbPath.c_str(), "PARADOX", kVerifyTable, 0, 0, &level);
}

std::uint16_t Session::rebuild(const std::string& dbPath) const {
  std::uint16_t counts[7] = {};
  std::uint16_t s = VellGetCRTblDescCount(handle_, dbPath.c_str(), &counts[0], &counts[1], &counts[2],
                                          &counts[3], &counts[4], &counts[5], &counts[6]);
  if (s != 0) return s;
  const std::size_t sizes[7] = {VELL_FIELD_DESC_SIZE,    VELL_INDEX_DESC_SIZE, VELL_SECURITY_DESC_SIZE,
                                VELL_VALIDITY_DESC_SIZE, VELL_REFINT_DESC_SIZE, VELL_OPTPARAM_DESC_SIZE,
                                VELL_OPTDATA_SIZE};
  LowMemory field(counts[0] * sizes[0]), index(counts[1] * sizes[1]), security(counts[2] * sizes[2]),
      validity(counts[3] * sizes[3]), refInt(counts[4] * sizes[4]), optParam(counts[5] * sizes[5]),
      optData(counts[6] * sizes[6]);
  if (!field.data() || !index.data() || !security.data() || !validity.data() || !refInt.data() ||
      !optParam.data() || !optData.data())
    return 0x2101;  // out of memory, as the window reports it

  CRTblDesc desc;
  std::memset(&desc, 0, sizeof desc);
  copyText(desc.tablePath, sizeof desc.tablePath, dbPath);
  copyText(desc.tableType, sizeof desc.tableType, "PARADOX");
  copyText(desc.rebuildName, sizeof desc.rebuildName, "Rebuild.DB");
  desc.fieldCount = counts[0];
  desc.fieldArray = field.address();
  desc.indexCount = counts[1];
  desc.indexArray = index.address();
  desc.securityCount = counts[2];
  desc.securityArray = security.address();
  desc.validityCount = counts[3];
  desc.validityArray = validity.address();
  desc.refIntCount = counts[4];
  desc.refIntArray = refInt.address();
  desc.optParamCount = counts[5];
  desc.optParamArray = optParam.address();
  desc.optDataArray = optData.address();
  s = VellFillCRTblDesc(handle_, &desc, dbPath.c_str(), 0);
  if (s != 0) return s;
  return VellRebuildTable(handle_, dbPath.c_str(), "PARADOX", kBackupTable, kKeyViolTable,
                          kProblemTable, &desc);
}

std::vector<std::string> rebuildFolders(const std::string& dbPath) {
  namespace fs = std::filesystem;
  const fs::path db(dbPath);
  const fs::path folder = db.parent_path() / "Recovery" / db.filename();
  std::vector<std::string> out;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return out;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.is_directory() && e.path().filename().string().rfind("rebuild-", 0) == 0)
      out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace vellcalls
