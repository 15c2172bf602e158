#include "text_decoder.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "codepage/codepage.h"

namespace vell::cli {

TextDecoder::TextDecoder(std::uint16_t codePage)
    : codePage_(codePage == 0 ? 1252 : codePage),
      cd_(codePage_ == 932 ? reinterpret_cast<iconv_t>(-1)
                           : iconv_open("UTF-8", ("CP" + std::to_string(codePage_)).c_str())) {}

TextDecoder::~TextDecoder() {
  if (known()) iconv_close(cd_);
}

std::string TextDecoder::toUtf8(std::string_view bytes, bool* exact) const {
  bool clean = true;
  std::string out = decode(bytes, clean);
  if (exact != nullptr) *exact = clean;
  return out;
}

std::string TextDecoder::decode(std::string_view bytes, bool& clean) const {
  // Code page 932 as the program has always read it (its own table, the one the window uses).
  if (codePage_ == 932) {
    if (std::optional<std::string> whole = codepage::cp932ToUtf8(bytes)) return *whole;
    std::string out;  // a damaged character: the rest still decodes
    for (std::size_t i = 0; i < bytes.size();) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      const std::size_t n = (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC) ? 2 : 1;
      const std::optional<std::string> u = codepage::cp932ToUtf8(bytes.substr(i, n));
      if (!u) clean = false;
      out += u ? *u : "\xEF\xBF\xBD";
      i += std::min(n, bytes.size() - i);
    }
    return out;
  }
  std::string out;
  if (!known()) {  // no converter: ASCII as it is, the rest unknown
    for (char c : bytes) {
      const bool ascii = static_cast<unsigned char>(c) < 0x80;
      clean = clean && ascii;
      out += ascii ? std::string(1, c) : "\xEF\xBF\xBD";
    }
    return out;
  }
  iconv(cd_, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char buffer[1024];
  while (inLeft > 0) {
    char* o = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t r = iconv(cd_, &in, &inLeft, &o, &outLeft);
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) {
      out += "\xEF\xBF\xBD";  // a byte the code page does not have
      clean = false;
      ++in;
      --inLeft;
    }
  }
  return out;
}

}  // namespace vell::cli
