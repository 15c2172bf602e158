// Text of a table's code page as UTF-8.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vell::cli {

class TextDecoder {
 public:
  // Code page 0 (a table without one) is taken as 1252, the format's default on western systems.
  explicit TextDecoder(std::uint16_t codePage);
  ~TextDecoder();
  TextDecoder(const TextDecoder&) = delete;
  TextDecoder& operator=(const TextDecoder&) = delete;

  // Bytes the code page cannot decode become U+FFFD; `exact` (when given) says whether none did.
  std::string toUtf8(std::string_view bytes, bool* exact = nullptr) const;
  bool known() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

 private:
  std::string decode(std::string_view bytes, bool& clean) const;

  std::uint16_t codePage_;
  iconv_t cd_;
};

}  // namespace vell::cli
