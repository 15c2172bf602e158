/*
 * Turns a non-zero engine status into an EDBEngineError whose message joins the engine's text for
 * the code with each distinct further entry it reports, one per line, and forwards the window's
 * engine calls unchanged. Both checks build the message before calling NarvClearError, because the
 * text and entries are read from the engine's record of the failure. A start failure gets one more
 * leading line that carries the code.
 */
#include "engine/Engine.h"

#include <cstdio>
#include <vector>

#include "mervo/status.h"

namespace {

// Room for any text or entry the engine keeps (entries are at most 4095 bytes).
constexpr std::uint32_t kTextSize = 4096;
// A call that returns this status still counts as having given text, cut to the buffer's size.
constexpr auto kBufferTooSmall = static_cast<std::uint16_t>(mervo::Code::kBufferTooSmall);

// "Narv" + エラー + " $"
constexpr char kNoTextPrefix[] = "Narv\x83\x47\x83\x89\x81\x5b $";
// Narvエンジンを起動できませんでした
constexpr char kStartFailed[] =
    "Narv\x83\x47\x83\x93\x83\x57\x83\x93\x82\xf0\x8b\x4e\x93\xae\x82\xc5\x82\xab\x82\xdc\x82\xb9"
    "\x82\xf1\x82\xc5\x82\xb5\x82\xbd";
// " (エラー $"
constexpr char kCodePrefix[] = " (\x83\x47\x83\x89\x81\x5b $";

std::string hexCode(std::uint16_t status) {
  char digits[8];
  // At least four lowercase hex digits: status 26 gives "001a", and 0xffff gives "ffff", which
  // leaves room in the eight bytes.
  std::snprintf(digits, sizeof digits, "%.4x", static_cast<unsigned>(status));
  return digits;
}

std::string engineText(std::uint16_t status) {
  char text[kTextSize] = {};
  const std::uint16_t found = NarvGetErrorText(status, text, sizeof text);
  // Any other failing status, or an empty text, falls back to the prefix and the code.
  if ((found != 0 && found != kBufferTooSmall) || text[0] == '\0')
    return kNoTextPrefix + hexCode(status);
  return text;
}

}  // namespace

std::string EngineErrorMessage(std::uint16_t status) {
  std::vector<std::string> lines{engineText(status)};
  // Entries are read until the engine returns a status other than 0 or kBufferTooSmall; the check
  // at the end stops the 16-bit index from wrapping to 0 and looping forever.
  for (std::uint16_t index = 0;; ++index) {
    char entry[kTextSize] = {};
    const std::uint16_t found = NarvGetErrorEntry(status, index, entry, sizeof entry);
    if (found != 0 && found != kBufferTooSmall) break;
    std::string line = entry;
    // Empty entries, and entries equal to any earlier line (the main text included), are dropped.
    bool seen = line.empty();
    for (const std::string& earlier : lines) seen = seen || earlier == line;
    if (!seen) lines.push_back(std::move(line));
    if (index == UINT16_MAX) break;
  }
  std::string message;
  for (const std::string& line : lines) {
    if (!message.empty()) message += '\n';
    message += line;
  }
  return message;
}

std::string EngineStartErrorMessage(std::uint16_t status) {
  return kStartFailed + (kCodePrefix + hexCode(status)) + ")\n" + EngineErrorMessage(status);
}

void EngineCheck(std::uint16_t status) {
  if (status == 0) return;
  std::string message = EngineErrorMessage(status);
  NarvClearError();
  throw EDBEngineError(status, std::move(message));
}

void EngineStartCheck(std::uint16_t status) {
  if (status == 0) return;
  std::string message = EngineStartErrorMessage(status);
  NarvClearError();
  throw EDBEngineError(status, std::move(message));
}

std::uint16_t ListDatabases(NarvHandle* list) { return NarvListDatabases(list); }

std::uint16_t FetchNext(NarvHandle list, std::uint32_t lock, void* record, void* properties) {
  return NarvFetchNext(list, lock, record, properties);
}

std::uint16_t CloseList(NarvHandle* list) { return NarvCloseList(list); }

std::uint16_t DescribeDatabase(const char* name, DatabaseDescription* description) {
  return NarvDescribeDatabase(name, description);
}

std::uint16_t RegisterCallback(NarvHandle list, std::uint32_t type, std::uint32_t clientData,
                               std::uint16_t bufferLength, void* buffer, NarvCallbackFn function) {
  return NarvRegisterCallback(list, type, clientData, bufferLength, buffer, function);
}
