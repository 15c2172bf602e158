#include "codepage/codepage.h"

#include <cerrno>
#include <iconv.h>

namespace codepage {
namespace {

// iconv descriptors are not shared between threads: each conversion opens its own.
std::optional<std::string> convert(const char* to, const char* from, std::string_view in) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(in.size() * 4 + 4, '\0');
  char* src = const_cast<char*>(in.data());
  std::size_t srcLeft = in.size();
  char* dst = out.data();
  std::size_t dstLeft = out.size();
  bool ok = true;
  while (srcLeft > 0) {
    if (iconv(cd, &src, &srcLeft, &dst, &dstLeft) == static_cast<std::size_t>(-1)) {
      ok = false;  // EILSEQ / EINVAL: not representable; E2BIG cannot happen with 4x room
      break;
    }
  }
  iconv_close(cd);
  if (!ok) return std::nullopt;
  out.resize(out.size() - dstLeft);
  return out;
}

}  // namespace

std::optional<std::string> cp932ToUtf8(std::string_view cp932) {
  return convert("UTF-8", "CP932", cp932);
}

std::optional<std::string> utf8ToCp932(std::string_view utf8) {
  return convert("CP932", "UTF-8", utf8);
}

std::optional<std::string> nativePath(std::string_view cp932Path) {
  // Convert first: in code page 932 the second byte of a double-byte character can be 0x5C, the
  // backslash, and must not be taken for a separator.
  std::optional<std::string> utf8 = cp932ToUtf8(cp932Path);
  if (!utf8) return std::nullopt;
  for (char& c : *utf8)
    if (c == '\\') c = '/';
  return utf8;
}

}  // namespace codepage
