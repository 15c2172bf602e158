// The block-wise value check against validateField, value by value, on layouts of every shape:
// short and long records, alpha fields longer than a vector, more word fields than one vector
// step holds, and every field type with value rules next to those without. The rows sit in a
// buffer of exactly their size, so a check that reads past them fails under the address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "paradox/format.h"
#include "paradox/record.h"
#include "paradox/row_screen.h"

namespace {

using namespace px;
using Bytes = std::vector<std::uint8_t>;

std::uint32_t draw(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

FieldDef randomField(std::mt19937& rng) {
  static const FieldType kTypes[] = {FieldType::kAlpha,    FieldType::kAlpha,     FieldType::kDate,
                                     FieldType::kShort,    FieldType::kLong,      FieldType::kCurrency,
                                     FieldType::kNumber,   FieldType::kLogical,   FieldType::kMemo,
                                     FieldType::kBlob,     FieldType::kTime,      FieldType::kTimestamp,
                                     FieldType::kAutoInc,  FieldType::kBcd,       FieldType::kBytes};
  const FieldType t = kTypes[draw(rng) % std::size(kTypes)];
  std::uint8_t size = 0;
  switch (t) {
    case FieldType::kAlpha: size = static_cast<std::uint8_t>(draw(rng) % 5 == 0 ? 33 + draw(rng) % 90 : 1 + draw(rng) % 24); break;
    case FieldType::kBytes: size = static_cast<std::uint8_t>(1 + draw(rng) % 20); break;
    case FieldType::kMemo:
    case FieldType::kBlob: size = static_cast<std::uint8_t>(10 + draw(rng) % 20); break;
    case FieldType::kBcd: size = static_cast<std::uint8_t>(draw(rng) % 5); break;  // the decimals
    default:  // the types of one size
      for (const std::uint8_t s : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{4}, std::uint8_t{8}})
        if (storedSize(static_cast<std::uint8_t>(t), s) == s) size = s;
  }
  return FieldDef{t, size, "f"};
}

void put32(std::uint8_t* p, std::uint32_t word) {  // big-endian, as stored
  for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(word >> (24 - 8 * k));
}

// Bytes for one field: mostly what writers store, with the edges of every range on both sides,
// and now and then anything at all.
void fillValue(std::mt19937& rng, const FieldSlot& f, std::uint8_t* p) {
  std::memset(p, 0, f.size);
  const unsigned pick = draw(rng) % 16;
  if (pick == 0) return;                                     // blank
  if (pick == 1) {                                           // any bytes
    for (std::size_t k = 0; k < f.size; ++k) p[k] = static_cast<std::uint8_t>(draw(rng));
    return;
  }
  const bool edge = pick <= 4;
  constexpr auto kLast = static_cast<std::uint32_t>(kLastDayNumber);
  switch (f.type) {
    case FieldType::kLogical: {
      static const std::uint8_t kEdges[] = {0x80, 0x81, 0x7F, 0x82, 0x01, 0xFF, 0x00};
      p[0] = edge ? kEdges[draw(rng) % std::size(kEdges)] : static_cast<std::uint8_t>(0x80 + draw(rng) % 2);
      break;
    }
    case FieldType::kTime: {
      static const std::uint32_t kEdges[] = {0x80000000u, 0x80000000u + 86'399'999u, 0x80000000u + 86'400'000u,
                                             0x7FFFFFFFu, 0xFFFFFFFFu, 0x00000001u};
      put32(p, edge ? kEdges[draw(rng) % std::size(kEdges)] : 0x80000000u + draw(rng) % 86'400'000u);
      break;
    }
    case FieldType::kDate: {
      static const std::uint32_t kEdges[] = {0x80000000u + kLast, 0x80000001u + kLast, 0x80000000u - kLast,
                                             0x7FFFFFFFu - kLast, 0x80000000u, 0xFFFFFFFFu, 0x00000001u};
      put32(p, edge ? kEdges[draw(rng) % std::size(kEdges)] : 0x80000000u + 690'000u + draw(rng) % 80'000u);
      break;
    }
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp: {
      // The first two stored bytes hold the sign and the exponent: these sit on both sides of
      // every limit (infinities and NaNs of both signs, the smallest and largest finite numbers).
      static const std::uint16_t kEdges[] = {0xFFF0, 0xFFEF, 0xFFFF, 0x000F, 0x0010, 0x0000, 0x8000, 0x7FFF};
      const std::uint16_t top = edge ? kEdges[draw(rng) % std::size(kEdges)] : static_cast<std::uint16_t>(0x4000 + draw(rng) % 0x8000);
      p[0] = static_cast<std::uint8_t>(top >> 8);
      p[1] = static_cast<std::uint8_t>(top);
      if (draw(rng) % 3 != 0)
        for (std::size_t k = 2; k < 8; ++k) p[k] = static_cast<std::uint8_t>(draw(rng));
      break;
    }
    case FieldType::kAlpha: {
      const std::size_t text = draw(rng) % (f.size + 1);
      for (std::size_t k = 0; k < text; ++k) p[k] = static_cast<std::uint8_t>('A' + draw(rng) % 26);
      if (edge && text < f.size) p[text + draw(rng) % (f.size - text)] = 'x';  // a stray byte after the text
      break;
    }
    case FieldType::kBcd:
      p[0] = static_cast<std::uint8_t>(0xC0 | (draw(rng) % 3));
      for (std::size_t k = 1; k < 17; ++k) p[k] = static_cast<std::uint8_t>((draw(rng) % 10) << 4 | draw(rng) % 10);
      if (edge) p[1 + draw(rng) % 16] |= 0x0A;
      break;
    default:
      if (isBlobType(f.type)) {
        BlobDescriptor d;
        d.offset = (1 + draw(rng) % 8) * static_cast<std::uint32_t>(kMbUnit) + (edge ? 0x100u : 0u);
        d.length = 1 + draw(rng) % 500;
        encodeBlobDescriptor(p + f.size - 10, d);
      } else {
        for (std::size_t k = 0; k < f.size; ++k) p[k] = static_cast<std::uint8_t>(draw(rng));
      }
  }
}

bool allValuesPass(const RecordLayout& layout, const Bytes& rows, std::uint32_t count) {
  for (std::uint32_t r = 0; r < count; ++r)
    for (const FieldSlot& f : layout.slots())
      if (validateField(f.type, rows.data() + std::size_t{r} * layout.recordSize() + f.offset, f.size) !=
          ValueIssue::kNone)
        return false;
  return true;
}

TEST(RowScreen, AgreesWithTheValueRulesOnEveryLayout) {
  std::mt19937 rng(20261216);
  int flawed = 0, clean = 0;
  for (int trial = 0; trial < 4000; ++trial) {
    std::vector<FieldDef> fields(1 + draw(rng) % 30);
    for (FieldDef& f : fields) f = randomField(rng);
    const RecordLayout layout(fields);
    ASSERT_TRUE(layout.valid());
    const RowScreen screen(layout);
    const std::uint32_t count = draw(rng) % 40;
    Bytes rows(std::size_t{count} * layout.recordSize());
    // Clean rows, then (in most trials) one value anywhere, likely one that breaks a rule.
    for (std::uint32_t r = 0; r < count; ++r)
      for (const FieldSlot& f : layout.slots()) {
        std::uint8_t* p = rows.data() + std::size_t{r} * layout.recordSize() + f.offset;
        do fillValue(rng, f, p);
        while (validateField(f.type, p, f.size) != ValueIssue::kNone);
      }
    if (count > 0 && draw(rng) % 4 != 0) {
      const FieldSlot& f = layout.slots()[draw(rng) % layout.fieldCount()];
      std::uint8_t* p = rows.data() + std::size_t{draw(rng) % count} * layout.recordSize() + f.offset;
      for (int tries = 0; tries < 8; ++tries) {  // a few tries for a value that breaks a rule
        fillValue(rng, f, p);
        if (validateField(f.type, p, f.size) != ValueIssue::kNone) break;
      }
    }
    const bool expected = allValuesPass(layout, rows, count);
    (expected ? clean : flawed) += 1;
    SCOPED_TRACE("trial " + std::to_string(trial) + ": " + std::to_string(fields.size()) + " fields, " +
                 std::to_string(layout.recordSize()) + "-byte records, " + std::to_string(count) + " rows");
    EXPECT_EQ(screen.flawless(rows.data(), count, RowScreen::Path::kBest), expected);
    EXPECT_EQ(screen.flawless(rows.data(), count, RowScreen::Path::kPortable), expected);
  }
  // Both answers came up often enough to mean something.
  EXPECT_GT(flawed, 1000);
  EXPECT_GT(clean, 1000);
}

// A value that breaks a rule in any field of any row is found, including in a row whose checks
// would reach past the last row and so go field by field.
TEST(RowScreen, FindsOneBadValueInEveryPlace) {
  const RecordLayout layout({FieldDef{FieldType::kLong, 4, "id"}, FieldDef{FieldType::kAlpha, 40, "name"},
                             FieldDef{FieldType::kTime, 4, "at"}, FieldDef{FieldType::kLogical, 1, "ok"},
                             FieldDef{FieldType::kNumber, 8, "sum"}, FieldDef{FieldType::kDate, 4, "day"},
                             FieldDef{FieldType::kAlpha, 3, "code"}});
  const RowScreen screen(layout);
  EXPECT_GT(screen.stepCount(), 0u);
  struct Bad { std::size_t field; Bytes bytes; };
  const Bad kBad[] = {
      {1, {'a', 0, 'b'}},                              // text after the padding
      {2, {0x85, 0x26, 0x5C, 0x00}},                   // 24:00:00.000
      {3, {0x42}},                                     // a logical that is neither
      {4, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}},             // +infinity
      {4, {0x00, 0x00, 0, 0, 0, 0, 0, 1}},             // a negative NaN that is nearly blank
      {5, {0x80, 0x37, 0xB9, 0xDC}},                   // the day after 9999-12-31
      {6, {0, 'z', 0}},                                // a stray byte in a short alpha field
  };
  constexpr std::uint32_t kRows = 9;
  const std::uint32_t rs = layout.recordSize();
  for (const Bad& bad : kBad)
    for (std::uint32_t row = 0; row < kRows; ++row) {
      SCOPED_TRACE("field " + std::to_string(bad.field) + ", row " + std::to_string(row));
      Bytes rows(kRows * rs, 0);
      std::memcpy(rows.data() + row * rs + layout.slots()[bad.field].offset, bad.bytes.data(), bad.bytes.size());
      ASSERT_NE(validateField(layout.slots()[bad.field].type, rows.data() + row * rs + layout.slots()[bad.field].offset,
                              layout.slots()[bad.field].size),
                ValueIssue::kNone);
      EXPECT_FALSE(screen.flawless(rows.data(), kRows, RowScreen::Path::kBest));
      EXPECT_FALSE(screen.flawless(rows.data(), kRows, RowScreen::Path::kPortable));
      EXPECT_TRUE(screen.flawless(rows.data(), row, RowScreen::Path::kBest));  // the rows before it
    }
}

}  // namespace
