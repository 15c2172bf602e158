#include "paradox/key_compare.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cstring>
#include <initializer_list>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#define PX_KEYS_SSE2 1
#endif

namespace px {

bool keysRiseBytewise(const std::uint8_t* first, std::size_t stride, std::size_t keySize, std::uint32_t rows) {
  if (rows < 2) return true;
  if (keySize == 4) {  // a long, date or time key: the size is looked at once, not once a row
    unsigned fallen = 0;
    std::uint32_t before = storedWord32(first);
    const std::uint8_t* p = first + stride;
    for (std::uint32_t r = 1; r < rows; ++r, p += stride) {
      const std::uint32_t key = storedWord32(p);
      fallen |= static_cast<unsigned>(key <= before);
      before = key;
    }
    return fallen == 0;
  }
  for (std::uint32_t r = 1; r < rows; ++r)
    if (compareKeyBytes({first + r * stride, keySize}, {first + (r - 1) * stride, keySize}) <= 0) return false;
  return true;
}

bool sortsBytewise(std::uint8_t sortOrder, std::string_view name) {
  if (name.empty()) return sortOrder == 0;
  return name == "ascii";
}

namespace {

enum class Alphabet : std::uint8_t { kBytes, kInternational, kDanish, kSwedish, kSpanish, kUnknown };
enum class CodePage : std::uint8_t { kDos, kWindows };

struct NamedOrder {
  std::uint8_t code;
  const char* name;
  Alphabet alphabet;
  CodePage codePage;
};

// The orders the format names, with the code page each is defined over.
constexpr NamedOrder kOrders[] = {
    {0x00, "ascii", Alphabet::kBytes, CodePage::kDos},
    {0xB7, "intl", Alphabet::kInternational, CodePage::kDos},
    {0x82, "nordan", Alphabet::kDanish, CodePage::kDos},
    {0xE6, "nordan40", Alphabet::kDanish, CodePage::kDos},
    {0xF0, "swedfin", Alphabet::kSwedish, CodePage::kDos},
    {0x62, "ANSIINTL", Alphabet::kInternational, CodePage::kWindows},
    {0x11, "ANSII850", Alphabet::kInternational, CodePage::kWindows},
    {0x4C, "DBWINUS0", Alphabet::kInternational, CodePage::kWindows},
    {0x40, "DBWINWE0", Alphabet::kInternational, CodePage::kWindows},
    {0x5D, "ANSISPAN", Alphabet::kSpanish, CodePage::kWindows},
};

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

Alphabet alphabetOf(std::uint8_t code, std::string_view name, CodePage& codePage) {
  for (const NamedOrder& o : kOrders) {
    if (name.empty() ? o.code != code : !sameNameIgnoringCase(name, o.name)) continue;
    codePage = o.codePage;
    return o.alphabet;
  }
  return Alphabet::kUnknown;
}

constexpr std::uint16_t kBlank = 0, kSpace = 2, kFirstDigit = 10, kFirstLetter = 100, kLetterStep = 4;
constexpr std::uint16_t letterWeight(char upper) {
  return static_cast<std::uint16_t>(kFirstLetter + kLetterStep * (upper - 'A'));
}
// The letters some alphabets add after Z, in their order.
constexpr std::uint16_t afterZ(int k) { return static_cast<std::uint16_t>(letterWeight('Z') + kLetterStep * (k + 1)); }

struct Accent {
  std::uint8_t byte;
  char base;  // the letter it sorts with, upper case
};

// Accented letters and their base letters, by code page.
constexpr Accent kDosAccents[] = {
    {0x80, 'C'}, {0x81, 'U'}, {0x82, 'E'}, {0x83, 'A'}, {0x84, 'A'}, {0x85, 'A'}, {0x86, 'A'}, {0x87, 'C'},
    {0x88, 'E'}, {0x89, 'E'}, {0x8A, 'E'}, {0x8B, 'I'}, {0x8C, 'I'}, {0x8D, 'I'}, {0x8E, 'A'}, {0x8F, 'A'},
    {0x90, 'E'}, {0x93, 'O'}, {0x94, 'O'}, {0x95, 'O'}, {0x96, 'U'}, {0x97, 'U'}, {0x98, 'Y'}, {0x99, 'O'},
    {0x9A, 'U'}, {0xA0, 'A'}, {0xA1, 'I'}, {0xA2, 'O'}, {0xA3, 'U'}, {0xA4, 'N'}, {0xA5, 'N'},
};
constexpr Accent kWindowsAccents[] = {
    {0x8A, 'S'}, {0x8E, 'Z'}, {0x9A, 'S'}, {0x9E, 'Z'}, {0x9F, 'Y'}, {0xC0, 'A'}, {0xC1, 'A'}, {0xC2, 'A'},
    {0xC3, 'A'}, {0xC4, 'A'}, {0xC5, 'A'}, {0xC7, 'C'}, {0xC8, 'E'}, {0xC9, 'E'}, {0xCA, 'E'}, {0xCB, 'E'},
    {0xCC, 'I'}, {0xCD, 'I'}, {0xCE, 'I'}, {0xCF, 'I'}, {0xD1, 'N'}, {0xD2, 'O'}, {0xD3, 'O'}, {0xD4, 'O'},
    {0xD5, 'O'}, {0xD6, 'O'}, {0xD8, 'O'}, {0xD9, 'U'}, {0xDA, 'U'}, {0xDB, 'U'}, {0xDC, 'U'}, {0xDD, 'Y'},
    {0xE0, 'A'}, {0xE1, 'A'}, {0xE2, 'A'}, {0xE3, 'A'}, {0xE4, 'A'}, {0xE5, 'A'}, {0xE7, 'C'}, {0xE8, 'E'},
    {0xE9, 'E'}, {0xEA, 'E'}, {0xEB, 'E'}, {0xEC, 'I'}, {0xED, 'I'}, {0xEE, 'I'}, {0xEF, 'I'}, {0xF1, 'N'},
    {0xF2, 'O'}, {0xF3, 'O'}, {0xF4, 'O'}, {0xF5, 'O'}, {0xF6, 'O'}, {0xF8, 'O'}, {0xF9, 'U'}, {0xFA, 'U'},
    {0xFB, 'U'}, {0xFC, 'U'}, {0xFD, 'Y'}, {0xFF, 'Y'},
};

}  // namespace

Collation Collation::forSortOrder(std::uint8_t sortOrder, std::string_view sortOrderName) {
  Collation c;
  CodePage codePage = CodePage::kDos;
  const Alphabet alphabet = alphabetOf(sortOrder, sortOrderName, codePage);
  c.bytewise_ = alphabet == Alphabet::kBytes;
  c.known_ = alphabet != Alphabet::kUnknown;
  if (c.bytewise_) return c;
  std::fill(std::begin(c.weights_), std::end(c.weights_), kUnsure);
  if (!c.known_) return c;
  std::uint16_t* w = c.weights_;
  w[0] = kBlank;
  w[' '] = kSpace;
  for (char d = '0'; d <= '9'; ++d) w[static_cast<std::uint8_t>(d)] = static_cast<std::uint16_t>(kFirstDigit + (d - '0'));
  for (char l = 'A'; l <= 'Z'; ++l) w[static_cast<std::uint8_t>(l)] = w[static_cast<std::uint8_t>(l + 32)] = letterWeight(l);
  const bool dos = codePage == CodePage::kDos;
  for (const Accent& a : dos ? std::span<const Accent>(kDosAccents) : std::span<const Accent>(kWindowsAccents))
    w[a.byte] = letterWeight(a.base);
  const auto set = [&](std::initializer_list<std::uint8_t> bytes, std::uint16_t weight) {
    for (const std::uint8_t b : bytes) w[b] = weight;
  };
  switch (alphabet) {
    case Alphabet::kDanish:  // ... Z Æ Ø Å; Ä Ö Ü sort with Æ Ø Y by some, apart by others; "aa" is Å
      set({0x92, 0x91}, afterZ(0));
      set({0x9D, 0x9B}, afterZ(1));
      set({0x8F, 0x86}, afterZ(2));
      set({0x8E, 0x84, 0x99, 0x94, 0x9A, 0x81}, kUnsure);
      std::memcpy(c.contractions_[0], "aa", 2);
      break;
    case Alphabet::kSwedish:  // ... Z Å Ä Ö; V and W were long one letter, Ü sorts as Y
      set({0x8F, 0x86}, afterZ(0));
      set({0x8E, 0x84}, afterZ(1));
      set({0x99, 0x94}, afterZ(2));
      set({'V', 'v', 'W', 'w', 0x9A, 0x81, 0x92, 0x91}, kUnsure);
      break;
    case Alphabet::kSpanish:  // Ñ after N; "ch" and "ll" were letters of their own
      set({0xD1, 0xF1}, static_cast<std::uint16_t>(letterWeight('N') + kLetterStep / 2));
      std::memcpy(c.contractions_[0], "ch", 2);
      std::memcpy(c.contractions_[1], "ll", 2);
      break;
    default:
      break;
  }
  return c;
}

bool Collation::contractionBefore(const std::uint8_t* bytes, std::size_t end) const {
  for (std::size_t i = 0; i + 1 < end; ++i) {
    const char a = static_cast<char>(std::tolower(bytes[i])), b = static_cast<char>(std::tolower(bytes[i + 1]));
    for (const auto& pair : contractions_)
      if (pair[0] != 0 && a == pair[0] && b == pair[1]) return true;
  }
  return false;
}

KeyComparer::KeyComparer(const RecordLayout& layout, std::size_t keyFields, std::uint8_t sortOrder,
                         std::string_view sortOrderName)
    : layout_(&layout), keyFields_(std::min(keyFields, layout.fieldCount())),
      collation_(Collation::forSortOrder(sortOrder, sortOrderName)) {
  // The leading fields lie side by side from the record's start.
  for (std::size_t i = 0; i < keyFields_; ++i) keySize_ += layout.slots()[i].size;
  for (int b = 0; b < 256; ++b) {
    const std::uint16_t w = collation_.weight(static_cast<std::uint8_t>(b));
    if (w != Collation::kUnsure && w >= 0xFF) weightsFitAByte_ = false;
    prefixByte_[b] = static_cast<std::uint8_t>(std::min<std::uint16_t>(w, 0xFF));
  }
  oneAlphaField_ = keyFields_ == 1 && layout.slots()[0].type == FieldType::kAlpha && layout.slots()[0].offset == 0 &&
                   !collation_.hasContractions();
  fieldOfByte_.reserve(keySize_);
  for (std::size_t i = 0; i < keyFields_; ++i)
    fieldOfByte_.insert(fieldOfByte_.end(), layout.slots()[i].size, static_cast<std::uint16_t>(i));
}

namespace {

KeyOrderResult fromMemcmp(int r) {
  return r < 0 ? KeyOrderResult::kLess : r > 0 ? KeyOrderResult::kGreater : KeyOrderResult::kEqual;
}

// The first byte at which a and b differ, or n: sixteen or eight bytes at a time, the way memcmp
// looks.
std::size_t firstDifference(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::size_t i = 0;
#ifdef PX_KEYS_SSE2
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
    const auto same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    if (same != 0xFFFF) return i + static_cast<std::size_t>(__builtin_ctz(~same));
  }
#endif
  const auto wordDifference = [&](std::size_t at) -> std::size_t {
    std::uint64_t x, y;
    std::memcpy(&x, a + at, 8);
    std::memcpy(&y, b + at, 8);
    if (x == y) return n;
    const std::uint64_t d = x ^ y;
    if constexpr (std::endian::native == std::endian::little)
      return at + static_cast<std::size_t>(__builtin_ctzll(d)) / 8;
    else
      return at + static_cast<std::size_t>(__builtin_clzll(d)) / 8;
  };
  for (; i + 8 <= n; i += 8)
    if (const std::size_t d = wordDifference(i); d != n) return d;
  if (i == n) return n;
  // The last few bytes: one word that ends with the key (the bytes it shares with the words
  // before are equal), or bytes one by one when the key is shorter than a word.
  if (n >= 8) return wordDifference(n - 8);
  for (; i < n; ++i)
    if (a[i] != b[i]) return i;
  return n;
}

}  // namespace

KeyOrderResult KeyComparer::compareAlphaFrom(const std::uint8_t* a, const std::uint8_t* b, std::size_t size,
                                             std::size_t k) const {
  // Bytes before k are the same on both sides and weigh the same: the first differing byte is where
  // it starts.
  if (k == size) return KeyOrderResult::kEqual;
  for (std::size_t j = k; j < size; ++j) {
    if (a[j] == b[j]) continue;
    const std::uint16_t wa = collation_.weight(a[j]), wb = collation_.weight(b[j]);
    if (wa == Collation::kUnsure || wb == Collation::kUnsure) return KeyOrderResult::kUnknown;
    if (wa == wb) continue;  // case or accent: decides only after every letter has
    const std::size_t end = std::min(size, j + 2);
    if (collation_.hasContractions() && (collation_.contractionBefore(a, end) || collation_.contractionBefore(b, end)))
      return KeyOrderResult::kUnknown;
    return wa < wb ? KeyOrderResult::kLess : KeyOrderResult::kGreater;
  }
  return KeyOrderResult::kUnknown;  // differ in case or accents only
}

KeyOrderResult KeyComparer::compareField(std::size_t i, const std::uint8_t* a, const std::uint8_t* b) const {
  const FieldSlot& s = layout_->slots()[i];
  const std::uint8_t* pa = a + s.offset;
  const std::uint8_t* pb = b + s.offset;
  if (s.type != FieldType::kAlpha || collation_.bytewise()) return fromMemcmp(std::memcmp(pa, pb, s.size));
  return compareAlphaFrom(pa, pb, s.size, firstDifference(pa, pb, s.size));
}

int KeyComparer::collate(const std::uint8_t* a, const std::uint8_t* b) const {
  // First the primary order of every field (alpha by weight, the rest by bytes), then, when that
  // ties, the bytes: a total order in which case decides only after everything else. Fields before
  // the first differing byte are equal in both orders, so the comparison starts there.
  if (collation_.bytewise()) return compareKeyBytes({a, keySize_}, {b, keySize_});
  const std::size_t d = firstDifference(a, b, keySize_);
  if (d == keySize_) return 0;
  const int bytes = a[d] < b[d] ? -1 : 1;
  const auto weight = [&](std::uint8_t c) {
    const std::uint16_t w = collation_.weight(c);
    return w == Collation::kUnsure ? 0x10000 + c : int{w};
  };
  for (std::size_t i = fieldOfByte_[d]; i < keyFields_; ++i) {
    const FieldSlot& s = layout_->slots()[i];
    const std::uint8_t* pa = a + s.offset;
    const std::uint8_t* pb = b + s.offset;
    const std::size_t from = d > s.offset ? d - s.offset : 0;
    if (s.type != FieldType::kAlpha) {
      if (const int r = std::memcmp(pa + from, pb + from, s.size - from); r != 0) return r;
      continue;
    }
    for (std::size_t k = from; k < s.size; ++k) {
      if (pa[k] == pb[k]) continue;
      const int wa = weight(pa[k]), wb = weight(pb[k]);
      if (wa != wb) return wa - wb;
    }
  }
  return bytes;
}

// compare() without the call: the first byte the keys differ in settles nearly every comparison.
inline __attribute__((always_inline)) KeyOrderResult KeyComparer::order(const std::uint8_t* a,
                                                                       const std::uint8_t* b) const {
  const std::size_t d = firstDifference(a, b, keySize_);
  if (d == keySize_) return KeyOrderResult::kEqual;
  const FieldSlot& s = layout_->slots()[oneAlphaField_ ? 0 : fieldOfByte_[d]];
  if (!oneAlphaField_ && s.type != FieldType::kAlpha)
    return a[d] < b[d] ? KeyOrderResult::kLess : KeyOrderResult::kGreater;
  // kUnsure is the greatest weight: the smaller of two different weights is a known one.
  const std::uint16_t wa = collation_.weight(a[d]), wb = collation_.weight(b[d]);
  if (wa != wb && std::max(wa, wb) != Collation::kUnsure && !collation_.hasContractions())
    return wa < wb ? KeyOrderResult::kLess : KeyOrderResult::kGreater;
  return compareAlphaFrom(a + s.offset, b + s.offset, s.size, d - s.offset);
}

SortPrefix KeyComparer::sortPrefix(const std::uint8_t* key) const {
  // collate()'s order written as bytes: other fields as they are stored, alpha bytes as their
  // weights (one byte each while every known weight fits one). A byte of unknown place sorts after
  // every known weight but by its value, which one byte cannot also say: the prefix stops there.
  std::uint8_t bytes[16] = {};
  std::size_t at = 0;
  if (oneAlphaField_ && weightsFitAByte_ && !collation_.bytewise()) {
    // Every byte through the table at once, then nothing after the first of unknown place.
    if (keySize_ >= sizeof bytes) {
      for (std::size_t k = 0; k < sizeof bytes; ++k) bytes[k] = prefixByte_[key[k]];
    } else {
      for (std::size_t k = 0; k < keySize_; ++k) bytes[k] = prefixByte_[key[k]];
    }
    std::uint64_t high, low;
    std::memcpy(&high, bytes, 8);
    std::memcpy(&low, bytes + 8, 8);
    // Bytes of 0xFF, each marked by its top bit (the "has a zero byte" test on the inverse).
    const auto unsure = [](std::uint64_t w) {
      const std::uint64_t x = ~w;
      return (x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull;
    };
    if ((unsure(high) | unsure(low)) != 0)
      for (std::size_t k = 0; k < sizeof bytes; ++k)
        if (bytes[k] == 0xFF) {
          std::memset(bytes + k + 1, 0, sizeof bytes - k - 1);
          break;
        }
    at = sizeof bytes;
  }
  for (std::size_t i = 0; i < keyFields_ && at < sizeof bytes; ++i) {
    const FieldSlot& s = layout_->slots()[i];
    const std::uint8_t* p = key + s.offset;
    if (s.type != FieldType::kAlpha || collation_.bytewise()) {
      const std::size_t n = std::min<std::size_t>(s.size, sizeof bytes - at);
      std::memcpy(bytes + at, p, n);
      at += n;
      continue;
    }
    if (!weightsFitAByte_) break;
    bool stopped = false;
    for (std::size_t k = 0; k < s.size && at < sizeof bytes; ++k) {
      const std::uint16_t w = collation_.weight(p[k]);
      if (w == Collation::kUnsure) {
        bytes[at++] = 0xFF;
        stopped = true;
        break;
      }
      bytes[at++] = static_cast<std::uint8_t>(w);
    }
    if (stopped) break;
  }
  SortPrefix prefix;
  std::memcpy(&prefix.high, bytes, 8);
  std::memcpy(&prefix.low, bytes + 8, 8);
  if constexpr (std::endian::native == std::endian::little) {
    prefix.high = __builtin_bswap64(prefix.high);
    prefix.low = __builtin_bswap64(prefix.low);
  }
  return prefix;
}

bool KeyComparer::rises(const std::uint8_t* first, std::size_t stride, std::uint32_t rows) const {
  if (collation_.bytewise()) return keysRiseBytewise(first, stride, keySize_, rows);
  if (oneAlphaField_) {
    // The usual key, one alpha field: a pair whose first differing byte weighs less on the left
    // rises (kUnsure is the greatest weight, so that byte's place is known); any other pair takes
    // the whole comparison.
    const std::size_t size = keySize_;
    for (std::uint32_t r = 1; r < rows; ++r) {
      const std::uint8_t* a = first + (r - 1) * stride;
      const std::uint8_t* b = a + stride;
      const std::size_t d = firstDifference(a, b, size);
      if (d == size) return false;
      const std::uint16_t wa = collation_.weight(a[d]), wb = collation_.weight(b[d]);
      if (wa < wb && wb != Collation::kUnsure) continue;
      const KeyOrderResult o = compareAlphaFrom(a, b, size, d);
      if (o != KeyOrderResult::kLess && o != KeyOrderResult::kUnknown) return false;
    }
    return true;
  }
  for (std::uint32_t r = 1; r < rows; ++r) {
    const KeyOrderResult o = order(first + (r - 1) * stride, first + r * stride);
    if (o != KeyOrderResult::kLess && o != KeyOrderResult::kUnknown) return false;
  }
  return true;
}

KeyOrderResult KeyComparer::compare(const std::uint8_t* a, const std::uint8_t* b) const {
  // Byte-wise, the fields one after another order as the key's bytes do. Otherwise every field
  // before the first differing byte compares equal, and the field that holds it decides.
  if (collation_.bytewise()) return fromMemcmp(compareKeyBytes({a, keySize_}, {b, keySize_}));
  return order(a, b);
}

}  // namespace px
