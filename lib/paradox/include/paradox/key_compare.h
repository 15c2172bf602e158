// Comparing keys the way a table's sort order orders them, as far as that is known.
//
// Numeric, date and time keys order by memcmp of their stored bytes. Alpha keys do too under the
// "ascii" sort order. The collations of the other sort orders are not public; what they surely
// share is that case does not decide before the letters do, and that blank < space < digits <
// letters. Under those orders an alpha comparison that depends on anything else (case alone,
// punctuation, bytes above 0x7F) is kUnknown, so that checks never call a sound table unsorted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "paradox/record.h"

namespace px {

enum class KeyOrderResult : std::uint8_t { kLess, kEqual, kGreater, kUnknown };

// Byte order of two keys of one table (equal sizes): <0, 0, >0. Keys of a number or two fit a
// word: one compare of the big-endian words instead of a library call per record.
inline int compareKeyBytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n == 4) {  // a long, date or time key
    std::uint32_t x, y;
    std::memcpy(&x, a.data(), 4);
    std::memcpy(&y, b.data(), 4);
    x = __builtin_bswap32(x);
    y = __builtin_bswap32(y);
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if (n <= 8) {
    std::uint64_t x = 0, y = 0;
    for (std::size_t i = 0; i < n; ++i) {
      x = (x << 8) | a[i];
      y = (y << 8) | b[i];
    }
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  return std::memcmp(a.data(), b.data(), n);
}

// Whether the keys (the first keySize bytes) of `rows` consecutive records `stride` bytes apart
// rise strictly in byte order, as compareKeyBytes orders them.
bool keysRiseBytewise(const std::uint8_t* first, std::size_t stride, std::size_t keySize, std::uint32_t rows);

// Whether alpha fields order byte-wise for this sort order (code 0 "ascii", or no name at all).
bool sortsBytewise(std::uint8_t sortOrder, std::string_view sortOrderName);

class KeyComparer {
 public:
  // Compares the first keyFields fields of records laid out by `layout`.
  KeyComparer(const RecordLayout& layout, std::size_t keyFields, std::uint8_t sortOrder,
              std::string_view sortOrderName);
  // a and b point at records (or index entries) of the layout.
  KeyOrderResult compare(const std::uint8_t* a, const std::uint8_t* b) const;
  // A total order for sorting that agrees with compare() wherever compare() is sure: alpha bytes
  // weigh by their primary rank (case folded, others after the letters), ties fall back to memcmp.
  // Under a byte-wise sort order it is memcmp. <0, 0 (bytes equal), >0.
  int collate(const std::uint8_t* a, const std::uint8_t* b) const;
  // Compares one field's bytes.
  KeyOrderResult compareField(std::size_t field, const std::uint8_t* a, const std::uint8_t* b) const;

 private:
  const RecordLayout* layout_;
  std::size_t keyFields_;
  bool bytewise_;
  std::size_t keySize_ = 0;
};

}  // namespace px
