// Comparing keys the way a table's sort order orders them, as far as that is known.
//
// Numeric, date and time keys order by memcmp of their stored bytes. Alpha keys do too under the
// "ascii" sort order (the code page's byte order). The other orders compare alpha keys by the
// primary weights of a Collation; a comparison that depends on anything those weights do not
// settle (case or accents alone, punctuation, contractions) is kUnknown, so that checks never
// call a sound table unsorted.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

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

// What comparing alpha keys under one sort order needs, worked out once per table: a primary
// weight for each byte of the order's code page. The orders' own tables are not public; the
// weights hold what public descriptions of these alphabets agree on (blank < space < digits <
// letters, case and accents not deciding before the base letter does, the national letters of
// the Nordic and Spanish orders after their neighbours). A byte whose place is not known
// (punctuation, letters that expand or contract) weighs kUnsure: a comparison it decides is not
// claimed. An order this library does not know weighs every alpha byte kUnsure: its keys are
// told equal or not, never ordered.
class Collation {
 public:
  static constexpr std::uint16_t kUnsure = 0xFFFF;

  static Collation forSortOrder(std::uint8_t sortOrder, std::string_view sortOrderName);

  bool bytewise() const { return bytewise_; }
  bool known() const { return known_; }
  std::uint16_t weight(std::uint8_t byte) const { return weights_[byte]; }
  // Letter pairs that sort as one letter under this order ("aa" in Danish): a comparison that
  // meets one before it is decided is not claimed.
  bool hasContractions() const { return contractions_[0][0] != 0; }
  // Whether bytes[0..end) hold one of the order's contractions (case folded).
  bool contractionBefore(const std::uint8_t* bytes, std::size_t end) const;

 private:
  std::uint16_t weights_[256] = {};
  char contractions_[2][2] = {};
  bool bytewise_ = true;
  bool known_ = true;
};

// The leading bytes of a key's place in KeyComparer::collate()'s order, as two numbers compared
// high first: keys whose prefixes differ collate as their prefixes do; equal prefixes say nothing.
// A sort compares these, side by side in memory, before it looks at the keys themselves.
struct SortPrefix {
  std::uint64_t high = 0, low = 0;
  friend auto operator<=>(const SortPrefix&, const SortPrefix&) = default;
};

class KeyComparer {
 public:
  // Compares the first keyFields fields of records laid out by `layout`.
  KeyComparer(const RecordLayout& layout, std::size_t keyFields, std::uint8_t sortOrder,
              std::string_view sortOrderName);
  // a and b point at records (or index entries, or keys) of the layout.
  KeyOrderResult compare(const std::uint8_t* a, const std::uint8_t* b) const;
  // A total order for sorting that agrees with compare() wherever compare() is sure: alpha bytes
  // weigh by the collation (bytes of unknown place after the letters, by value), ties fall back to
  // memcmp. Under a byte-wise sort order it is memcmp. <0, 0 (bytes equal), >0.
  int collate(const std::uint8_t* a, const std::uint8_t* b) const;
  SortPrefix sortPrefix(const std::uint8_t* key) const;
  // Compares one field's bytes.
  KeyOrderResult compareField(std::size_t field, const std::uint8_t* a, const std::uint8_t* b) const;
  // Whether the keys of `rows` consecutive records `stride` bytes apart never fall and never
  // repeat: each compares kLess, or kUnknown, with the one before.
  bool rises(const std::uint8_t* first, std::size_t stride, std::uint32_t rows) const;
  bool bytewise() const { return collation_.bytewise(); }
  const Collation& collation() const { return collation_; }

 private:
  // Compares alpha fields of `size` bytes whose first k bytes are equal.
  KeyOrderResult compareAlphaFrom(const std::uint8_t* a, const std::uint8_t* b, std::size_t size, std::size_t k) const;
  // compare() under a sort order that is not byte-wise.
  KeyOrderResult order(const std::uint8_t* a, const std::uint8_t* b) const;

  const RecordLayout* layout_;
  std::size_t keyFields_;
  Collation collation_;
  std::size_t keySize_ = 0;
  std::vector<std::uint16_t> fieldOfByte_;  // the key field each byte of the key belongs to
  bool oneAlphaField_ = false;   // the key is one alpha field, in an order without contractions
  bool weightsFitAByte_ = true;  // every known weight below 0xFF: sortPrefix() can write alpha keys
  std::uint8_t prefixByte_[256] = {};  // each byte's weight in sortPrefix(), 0xFF for kUnsure
};

}  // namespace px
