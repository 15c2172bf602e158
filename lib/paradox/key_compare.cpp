#include "paradox/key_compare.h"

#include <cstring>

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

KeyComparer::KeyComparer(const RecordLayout& layout, std::size_t keyFields, std::uint8_t sortOrder,
                         std::string_view sortOrderName)
    : layout_(&layout), keyFields_(std::min(keyFields, layout.fieldCount())),
      bytewise_(sortsBytewise(sortOrder, sortOrderName)) {
  // The leading fields lie side by side from the record's start.
  for (std::size_t i = 0; i < keyFields_; ++i) keySize_ += layout.slots()[i].size;
}

namespace {

// Primary rank of a byte under a non-ascii collation; -1 when not known.
int primaryRank(std::uint8_t c) {
  if (c == 0) return 0;
  if (c == ' ') return 1;
  if (c >= '0' && c <= '9') return 10 + (c - '0');
  if (c >= 'A' && c <= 'Z') return 100 + (c - 'A');
  if (c >= 'a' && c <= 'z') return 100 + (c - 'a');
  return -1;
}

KeyOrderResult fromMemcmp(int r) {
  return r < 0 ? KeyOrderResult::kLess : r > 0 ? KeyOrderResult::kGreater : KeyOrderResult::kEqual;
}

}  // namespace

KeyOrderResult KeyComparer::compareField(std::size_t i, const std::uint8_t* a, const std::uint8_t* b) const {
  const FieldSlot& s = layout_->slots()[i];
  const std::uint8_t* pa = a + s.offset;
  const std::uint8_t* pb = b + s.offset;
  if (s.type != FieldType::kAlpha || bytewise_) return fromMemcmp(std::memcmp(pa, pb, s.size));
  if (std::memcmp(pa, pb, s.size) == 0) return KeyOrderResult::kEqual;
  for (std::size_t k = 0; k < s.size; ++k) {
    if (pa[k] == pb[k]) {
      if (pa[k] == 0) break;
      continue;
    }
    const int ra = primaryRank(pa[k]), rb = primaryRank(pb[k]);
    if (ra < 0 || rb < 0) return KeyOrderResult::kUnknown;
    if (ra != rb) return ra < rb ? KeyOrderResult::kLess : KeyOrderResult::kGreater;
  }
  return KeyOrderResult::kUnknown;  // differ in case only
}

namespace {
int collationWeight(std::uint8_t c) {
  const int r = primaryRank(c);
  return r >= 0 ? r : 200 + c;
}
}  // namespace

int KeyComparer::collate(const std::uint8_t* a, const std::uint8_t* b) const {
  // First the primary order of every field (alpha by weight, the rest by bytes), then, when that
  // ties, the bytes: a total order in which case decides only after everything else.
  for (std::size_t i = 0; i < keyFields_; ++i) {
    const FieldSlot& s = layout_->slots()[i];
    const std::uint8_t* pa = a + s.offset;
    const std::uint8_t* pb = b + s.offset;
    if (s.type != FieldType::kAlpha || bytewise_) {
      if (const int r = std::memcmp(pa, pb, s.size); r != 0) return r;
      continue;
    }
    for (std::size_t k = 0; k < s.size; ++k) {
      const int wa = collationWeight(pa[k]), wb = collationWeight(pb[k]);
      if (wa != wb) return wa - wb;
    }
  }
  for (std::size_t i = 0; i < keyFields_; ++i) {
    const FieldSlot& s = layout_->slots()[i];
    if (const int r = std::memcmp(a + s.offset, b + s.offset, s.size); r != 0) return r;
  }
  return 0;
}

KeyOrderResult KeyComparer::compare(const std::uint8_t* a, const std::uint8_t* b) const {
  // Byte-wise, the fields one after another order as the key's bytes do.
  if (bytewise_) return fromMemcmp(compareKeyBytes({a, keySize_}, {b, keySize_}));
  for (std::size_t i = 0; i < keyFields_; ++i) {
    const KeyOrderResult r = compareField(i, a, b);
    if (r != KeyOrderResult::kEqual) return r;
  }
  return KeyOrderResult::kEqual;
}

}  // namespace px
