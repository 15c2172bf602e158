// One text form for a table's values, written both by pxdump (from what pxlib reads) and by the
// oracle tests (from what our reader reads), so that the two can be compared line by line.
//
// A dump is lines of tab-separated words:
//   table <key> <value> ...                 header counts (see pxdump.cpp)
//   field <i> <type code> <size> <name>     one per field, <name> quoted
//   row <i> <value> <value> ...             one per record, in chain order
//   unreadable <i>                          pxlib could not find record i
//   index-rejected <message>                pxlib refused the .PX given with --px
//   end <rows>
//
// A value is one of:
//   null                 blank
//   123, -4              S, I, +, D (day number), T (ms since midnight), L (0 false, 1 true)
//   1.5, -0.25           N, $, @ (ms), printed with 17 significant digits
//   "text"               A, bytes up to the first NUL; outside 0x20..0x7e and for " and \ : \xHH
//   x0a1b...             Y, every byte of the field
//   #-12.34              BCD as pxlib spells it: sign, integer digits, '.', every decimal digit
//   blob:<len>:x<hex>    M, B, F, O, G whose value the reader has
//   blob:<len>:?         the same when the value lies in a .MB the reader does not have
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace oracle {

inline std::string quoted(std::string_view bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

inline std::string hex(const void* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* p = static_cast<const unsigned char*>(data);
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 0x0f];
  }
  return out;
}

inline std::string nullValue() { return "null"; }
inline std::string integerValue(std::int64_t v) { return std::to_string(v); }

inline std::string doubleValue(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  return buf;
}

inline std::string alphaValue(std::string_view bytes) { return quoted(bytes); }
inline std::string bytesValue(const void* data, std::size_t size) { return "x" + hex(data, size); }

// The digits as pxlib prints them (sign, integer part without leading zeros or "0", '.', all
// decimals), so both sides can be held to one spelling. A field without decimals ends in '.'.
inline std::string bcdValue(std::string_view pxlibSpelling) {
  return "#" + std::string(pxlibSpelling);
}

// Our reader's BCD bytes spelled the way pxlib spells them, nibble by nibble (a nibble above 9
// comes out as the character after '9', as it does in pxlib).
inline std::string bcdFromBytes(const unsigned char* field17, int decimals) {
  std::string s;
  const bool negative = (field17[0] & 0x80) == 0;
  const unsigned char flip = negative ? 0x0f : 0x00;
  if (negative) s += '-';
  auto nibble = [&](int i) {
    const unsigned char b = field17[i / 2];
    return static_cast<unsigned char>(((i % 2) ? (b & 0x0f) : (b >> 4)) ^ flip);
  };
  bool leading = true;
  int i = 2;
  for (; i < 34 - decimals; ++i) {
    const unsigned char n = nibble(i);
    if (leading && n != 0) leading = false;
    if (!leading) s += static_cast<char>('0' + n);
  }
  if (leading) s += '0';
  s += '.';
  for (; i < 34; ++i) s += static_cast<char>('0' + nibble(i));
  return bcdValue(s);
}

inline std::string blobValue(std::size_t length, const void* data) {
  return "blob:" + std::to_string(length) + ":x" + hex(data, length);
}
inline std::string blobUnavailable(std::size_t length) {
  return "blob:" + std::to_string(length) + ":?";
}

// A blob value from pxlib ("blob:N:?") stands for any value of that length.
inline bool sameValue(const std::string& ours, const std::string& pxlib) {
  if (ours == pxlib) return true;
  if (pxlib.size() > 2 && pxlib.compare(pxlib.size() - 2, 2, ":?") == 0 &&
      pxlib.rfind("blob:", 0) == 0) {
    const std::string prefix = pxlib.substr(0, pxlib.size() - 1);  // "blob:N:"
    return ours.rfind(prefix, 0) == 0;
  }
  return false;
}

inline std::string joinRow(std::size_t index, const std::vector<std::string>& values) {
  std::string line = "row\t" + std::to_string(index);
  for (const std::string& v : values) line += "\t" + v;
  return line;
}

}  // namespace oracle
