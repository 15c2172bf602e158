#include "utility/Vell32.h"

#include <sys/mman.h>

#include <cstdint>
#include <string>
#include <utility>

#include "narv/narv.h"
#include "platform/Exceptions.h"

namespace {

constexpr std::uintptr_t kFourGiB = std::uintptr_t{1} << 32;

// The message of the failure, around the size asked for (code page 932).
constexpr char kNoLowMemoryBefore[] =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x95\x73\x91\xab\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7"
    ": 4 GiB \x96\xa2\x96\x9e\x82\xc9 ";  // メモリが不足しています: 4 GiB 未満に
constexpr char kNoLowMemoryAfter[] =
    " \x83\x6f\x83\x43\x83\x67\x82\xcc\x97\xcc\x88\xe6\x82\xf0\x8a\x6d\x95\xdb\x82\xc5\x82\xab"
    "\x82\xdc\x82\xb9\x82\xf1";  // バイトの領域を確保できません

void* mapBelowFourGiB(std::size_t size) {
#if defined(MAP_32BIT)
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT,
                 -1, 0);
  if (p == MAP_FAILED) return nullptr;
#else
  // Without MAP_32BIT the address is only a hint; a mapping the kernel puts higher is no use.
  void* p = mmap(reinterpret_cast<void*>(std::uintptr_t{0x10000000}), size,
                 PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#endif
  if (reinterpret_cast<std::uintptr_t>(p) + size > kFourGiB) {
    munmap(p, size);
    return nullptr;
  }
  return p;
}

// The library reports what failed and where to a sink; the program hands it on to the engine,
// whose error text and entries the error box shows (EngineCheck). Each report is a new failure.
void reportToEngine(void* /*context*/, std::uint16_t status, const char* entry) {
  NarvClearError();
  NarvReportError(status, entry);
}

// Registered as the program starts, before its first call of the library.
[[maybe_unused]] const bool kLibraryReportsToEngine = (VellSetErrorSink(&reportToEngine, nullptr), true);

}  // namespace

LowMemoryBuffer::LowMemoryBuffer(std::size_t size) {
  if (size == 0) return;
  data_ = mapBelowFourGiB(size);
  if (data_ == nullptr)
    throw EOutOfMemory(kNoLowMemoryBefore + std::to_string(size) + kNoLowMemoryAfter);
  size_ = size;
}

LowMemoryBuffer::~LowMemoryBuffer() { Release(); }

LowMemoryBuffer::LowMemoryBuffer(LowMemoryBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

LowMemoryBuffer& LowMemoryBuffer::operator=(LowMemoryBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

std::uint32_t LowMemoryBuffer::Address() const {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(data_));
}

void LowMemoryBuffer::Release() noexcept {
  if (data_ != nullptr) munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

void PlaceGroupArrays(CRTblDesc& desc, const std::array<std::uint16_t, kCRTblGroupCount>& counts,
                      const std::array<LowMemoryBuffer, kCRTblGroupCount>& arrays) {
  // The descriptor is packed: its fields are set one by one, never through pointers.
  desc.fieldCount = counts[0];
  desc.fieldArray = arrays[0].Address();
  desc.indexCount = counts[1];
  desc.indexArray = arrays[1].Address();
  desc.securityCount = counts[2];
  desc.securityArray = arrays[2].Address();
  desc.validityCount = counts[3];
  desc.validityArray = arrays[3].Address();
  desc.refIntCount = counts[4];
  desc.refIntArray = arrays[4].Address();
  desc.optParamCount = counts[5];
  desc.optParamArray = arrays[5].Address();
  desc.optDataArray = arrays[6].Address();
}
