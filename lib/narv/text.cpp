/*
 * Moves text between UTF-8 file names and code-page-932 messages and buffers. cp932ForFileName
 * converts through the codepage library and accepts only results that convert back to the same
 * UTF-8. shownFromUtf8 tries that on the whole text first, then on each UTF-8 sequence, putting
 * '?' where it fails. cp932Prefix and copyOut cut code-page-932 text only on character boundaries,
 * using the lead-byte ranges of isLeadByte.
 */
#include "text.h"

#include <cstring>

#include "codepage/codepage.h"

namespace narv {
namespace {

// In code page 932, these ranges start a two-byte character; every other byte stands alone.
bool isLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9f) || (c >= 0xe0 && c <= 0xfc); }

// Length of the UTF-8 sequence that starts text, or 0 when it is not a valid one.
std::size_t utf8SequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  // Leads 0xc0, 0xc1, 0xf5 and above, and continuation bytes all give 0; only the lead and the
  // continuation marks of the following bytes are checked.
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xc2 && lead <= 0xdf ? 2
                                     : lead >= 0xe0 && lead <= 0xef   ? 3
                                     : lead >= 0xf0 && lead <= 0xf4   ? 4
                                                                      : 0;
  // text[0] was read above, so callers pass non-empty text.
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i)
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) return 0;
  return length;
}

}  // namespace

std::size_t cp932Prefix(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t step = isLeadByte(static_cast<unsigned char>(text[at])) ? 2 : 1;
    // A lead byte counts as two even when it is the last byte, so a stray final lead byte is left
    // out. With limit 3 and "A", a two-byte character and "B", at goes to 1 and then 3, 'B' would
    // reach 4, and the result is 3.
    if (at + step > limit || at + step > text.size()) break;
    at += step;
  }
  return at;
}

std::optional<std::string> cp932ForFileName(std::string_view utf8) {
  std::optional<std::string> cp932 = codepage::utf8ToCp932(utf8);
  if (!cp932) return std::nullopt;
  const std::optional<std::string> back = codepage::cp932ToUtf8(*cp932);
  // Any difference after the round trip rejects the name, since a changed name would point at
  // another file.
  if (!back || *back != utf8) return std::nullopt;
  return cp932;
}

bool isUtf8(std::string_view text) {
  while (!text.empty()) {
    const std::size_t length = utf8SequenceLength(text);
    if (length == 0) return false;
    text.remove_prefix(length);
  }
  return true;
}

std::string shownFromUtf8(std::string_view utf8) {
  // The per-character loop below runs only when the whole text has no round-trip form.
  if (auto whole = cp932ForFileName(utf8)) return *whole;
  std::string shown;
  while (!utf8.empty()) {
    std::size_t length = utf8SequenceLength(utf8);
    std::optional<std::string> character;
    if (length > 0) character = cp932ForFileName(utf8.substr(0, length));
    shown += character ? *character : "?";
    // A byte that starts no valid sequence is skipped alone and shows as one '?'.
    utf8.remove_prefix(length > 0 ? length : 1);
  }
  return shown;
}

std::string shownCp932(std::string_view cp932) {
  // Text that converts as a whole passes unchanged; otherwise only ASCII bytes survive.
  if (codepage::cp932ToUtf8(cp932)) return std::string(cp932);
  std::string shown(cp932);
  for (char& c : shown)
    if (static_cast<unsigned char>(c) > 0x7f) c = '?';
  return shown;
}

bool copyOut(std::string_view text, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return false;
  // The terminator needs a byte, so a buffer of 5 bytes holds at most 4 bytes of text.
  const bool fits = text.size() < size;
  // The cut is limited to size - 1, so the terminator written below always fits and no double-byte
  // character is split.
  const std::size_t length = fits ? text.size() : cp932Prefix(text, size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return fits;
}

}  // namespace narv
