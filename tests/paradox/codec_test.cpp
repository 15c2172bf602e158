// Field encodings against the byte patterns real files hold, both ways, and the properties the
// rest of the library leans on (blank is not zero; memcmp orders numbers).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt.h"
#include "paradox/findings.h"
#include "paradox/format.h"
#include "paradox/key_compare.h"
#include "paradox/record.h"
#include "paradox/row_screen.h"

namespace {

using namespace px;
using Bytes = std::vector<std::uint8_t>;

TEST(Codec, IntegersUseTheFlippedTopBit) {
  struct Case { std::int32_t value; Bytes shortBytes; Bytes longBytes; };
  const Case kCases[] = {
      {1, {0x80, 0x01}, {0x80, 0x00, 0x00, 0x01}},
      {256, {0x81, 0x00}, {0x80, 0x00, 0x01, 0x00}},
      {0, {0x80, 0x00}, {0x80, 0x00, 0x00, 0x00}},
      {-1, {0x7F, 0xFF}, {0x7F, 0xFF, 0xFF, 0xFF}},
      {-2, {0x7F, 0xFE}, {0x7F, 0xFF, 0xFF, 0xFE}},
      {32767, {0xFF, 0xFF}, {0x80, 0x00, 0x7F, 0xFF}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    Bytes s(2), l(4);
    ASSERT_TRUE(encodeShort(s.data(), static_cast<std::int16_t>(c.value)));
    ASSERT_TRUE(encodeLong(l.data(), c.value));
    EXPECT_EQ(s, c.shortBytes);
    EXPECT_EQ(l, c.longBytes);
    EXPECT_EQ(decodeShort(s.data()), c.value);
    EXPECT_EQ(decodeLong(l.data()), c.value);
  }
  Bytes s(2), l(4);
  EXPECT_FALSE(encodeShort(s.data(), INT16_MIN));  // the blank sentinel cannot be stored
  EXPECT_FALSE(encodeLong(l.data(), INT32_MIN));
  const Bytes zero4(4, 0);
  EXPECT_EQ(decodeLong(zero4.data()), std::nullopt);  // blank, not 0
}

TEST(Codec, DoublesDatesAndTimes) {
  struct Case { double value; Bytes bytes; };
  const Case kCases[] = {
      {1.0, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}},
      {-1.0, {0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {0.0, {0x80, 0, 0, 0, 0, 0, 0, 0}},
      {63'716'202'001'000.0, {0xC2, 0xCC, 0xF9, 0x8A, 0xCB, 0x19, 0x34, 0x00}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    Bytes b(8);
    encodeDouble(b.data(), c.value);
    EXPECT_EQ(b, c.bytes);
    EXPECT_EQ(decodeDouble(b.data()), c.value);
  }
  EXPECT_EQ(dateFromCivil(2018, 1, 1), 736'695);
  EXPECT_EQ(dateFromCivil(1, 1, 1), 1);
  EXPECT_EQ(dateFromCivil(9999, 12, 31), kLastDayNumber);
  EXPECT_EQ(dateFromCivil(100, 1, 1), 36'160);
  EXPECT_EQ(dateFromCivil(1996, 5, 4), 728'783);
  Bytes d(4);
  encodeLong(d.data(), dateFromCivil(2018, 1, 1));
  EXPECT_EQ(d, (Bytes{0x80, 0x0B, 0x3D, 0xB7}));
  for (std::int32_t day : {1, 59, 60, 61, 366, 730'000, 736'695, 3'652'059}) {
    int y = 0;
    unsigned m = 0, dd = 0;
    civilFromDate(day, y, m, dd);
    EXPECT_EQ(dateFromCivil(y, m, dd), day);
  }
  EXPECT_DOUBLE_EQ(timestampFrom(dateFromCivil(2020, 2, 1), 3'601'000), 63'716'202'001'000.0);
}

TEST(Codec, BcdTextBothWays) {
  struct Case { const char* text; unsigned decimals; const char* decoded; std::uint8_t first; std::uint8_t last; };
  const Case kCases[] = {
      {"1.23", 2, "1.23", 0xC2, 0x23},
      {"-1.23", 2, "-1.23", 0x42, 0xDC},
      {"0", 2, "0.00", 0xC2, 0x00},
      {"-40", 6, "-40.000000", 0x46, 0xFF},
      {"12345678901234567890123456789012", 0, "12345678901234567890123456789012", 0xC0, 0x12},
      {"0.125", 2, "0.13", 0xC2, 0x13},   // rounded half away from zero
      {"-0.125", 2, "-0.13", 0x42, 0xEC},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::uint8_t b[17];
    ASSERT_TRUE(encodeBcd(b, c.text, c.decimals));
    EXPECT_EQ(b[0], c.first);
    EXPECT_EQ(b[16], c.last);
    EXPECT_EQ(decodeBcd(b, c.decimals), c.decoded);
    EXPECT_EQ(validateField(FieldType::kBcd, b, 17), ValueIssue::kNone);
  }
  std::uint8_t b[17];
  EXPECT_FALSE(encodeBcd(b, "abc", 2));
  EXPECT_FALSE(encodeBcd(b, "1e5", 2));
  EXPECT_FALSE(encodeBcd(b, "123456789012345678901234567890123", 0));  // 33 digits
  EXPECT_FALSE(encodeBcd(b, "1", 33));
}

TEST(Codec, ValueIssuesAreRecognised) {
  struct Case { FieldType type; Bytes bytes; ValueIssue issue; };
  const Case kCases[] = {
      {FieldType::kLogical, {0x42}, ValueIssue::kLogicalByte},
      {FieldType::kLogical, {0x81}, ValueIssue::kNone},
      {FieldType::kTime, {0x85, 0x26, 0x5C, 0x00}, ValueIssue::kTimeRange},  // 86'400'000
      {FieldType::kTime, {0x7F, 0xFF, 0xFF, 0xFF}, ValueIssue::kTimeRange},  // -1
      {FieldType::kDate, {0xFF, 0xFF, 0xFF, 0xFF}, ValueIssue::kDateRange},
      {FieldType::kNumber, {0xFF, 0xF0, 0, 0, 0, 0, 0, 0}, ValueIssue::kDoubleNan},  // +infinity
      {FieldType::kNumber, {0x00, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ValueIssue::kDoubleNan},  // -infinity
      {FieldType::kNumber, {0x00, 0x07, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ValueIssue::kDoubleNan},  // a negative NaN
      {FieldType::kNumber, {0x00, 0x10, 0, 0, 0, 0, 0, 0}, ValueIssue::kNone},       // the lowest finite number
      {FieldType::kNumber, {0xBF, 0xF0, 0, 0, 0, 0, 0, 0}, ValueIssue::kNone},       // 1.0
      {FieldType::kNumber, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, ValueIssue::kNone},  // -0.0
      {FieldType::kTime, {0x85, 0x26, 0x5B, 0xFF}, ValueIssue::kNone},        // 23:59:59.999
      {FieldType::kTime, {0x80, 0x00, 0x00, 0x00}, ValueIssue::kNone},        // midnight
      {FieldType::kDate, {0x7F, 0xC8, 0x46, 0x25}, ValueIssue::kNone},        // day -3'652'059
      {FieldType::kDate, {0x7F, 0xC8, 0x46, 0x24}, ValueIssue::kDateRange},   // the day before
      {FieldType::kAlpha, {'a', 0, 'b', 0}, ValueIssue::kAlphaAfterNul},
      {FieldType::kAlpha, {'a', 'b', 0, 0}, ValueIssue::kNone},
      {FieldType::kAlpha, {0, 0, 0, 'z'}, ValueIssue::kAlphaAfterNul},  // a stray byte at the very end
      {FieldType::kAlpha, {0, 'z', 0, 0}, ValueIssue::kAlphaAfterNul},
      {FieldType::kAlpha, {'a', 'b', 'c', 'd'}, ValueIssue::kNone},     // text filling the field
      {FieldType::kAlpha, {0, 0, 0, 0}, ValueIssue::kNone},
      {FieldType::kDate, {0x80, 0x37, 0xB9, 0xDB}, ValueIssue::kNone},      // 9999-12-31
      {FieldType::kDate, {0x80, 0x37, 0xB9, 0xDC}, ValueIssue::kDateRange}, // the day after
      {FieldType::kMemo, {'x', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0}, ValueIssue::kBlobDescriptor},
      {FieldType::kMemo, {'x', 0x3F, 0x10, 0, 0, 5, 0, 0, 0, 1, 0}, ValueIssue::kNone},
      {FieldType::kMemo, {'x', 0x3F, 0x11, 0, 0, 5, 0, 0, 0, 1, 0}, ValueIssue::kBlobDescriptor},  // not 4 KB aligned
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(typeName(c.type)) + " " + render(say(issuePhrase(c.issue)), englishWords()));
    EXPECT_EQ(validateField(c.type, c.bytes.data(), c.bytes.size()), c.issue);
    // The checks over a block agree, both ways and wherever the value sits: the value among blank
    // rows of a short field before it and a long one after it (the last rows of a block are
    // checked another way than the first).
    const RecordLayout layout({FieldDef{FieldType::kShort, 2, "before"},
                               FieldDef{c.type, static_cast<std::uint8_t>(c.bytes.size()), "value"},
                               FieldDef{FieldType::kAlpha, 9, "after"}});
    ASSERT_EQ(layout.slots()[1].size, c.bytes.size());
    const RowScreen screen(layout);
    constexpr std::uint32_t kRows = 12;
    for (std::uint32_t row = 0; row < kRows; ++row) {
      Bytes rows(kRows * layout.recordSize(), 0);
      std::memcpy(rows.data() + row * layout.recordSize() + layout.slots()[1].offset, c.bytes.data(), c.bytes.size());
      for (const RowScreen::Path path : {RowScreen::Path::kBest, RowScreen::Path::kPortable})
        EXPECT_EQ(screen.flawless(rows.data(), kRows, path), c.issue == ValueIssue::kNone) << "row " << row;
    }
  }
}

// The padding check goes eight bytes at a time: every field size, every place of the first NUL and
// of one stray byte after it (or none), against the plain reading of the rule.
TEST(Codec, AlphaPaddingCheckAgreesWithTheRuleEverywhere) {
  for (std::size_t size = 1; size <= 26; ++size)
    for (std::size_t nul = 0; nul <= size; ++nul)
      for (std::size_t stray = nul; stray <= size; ++stray) {
        Bytes b(size, 0);
        for (std::size_t i = 0; i < nul; ++i) b[i] = static_cast<std::uint8_t>(i % 2 ? 0x80 : 'a' + i % 26);
        if (stray > nul && stray < size) b[stray] = 0x01;
        bool clean = true;
        for (std::size_t i = 1; i < size; ++i) clean = clean && !(b[i - 1] == 0 && b[i] != 0);
        ASSERT_EQ(textPaddingClean(b.data(), size), clean) << "size " << size << ", NUL at " << nul << ", stray at " << stray;
      }
}

// The alpha reader scans eight bytes at a time: every field size and terminator position, with
// neighbouring bytes that tempt a word-wise zero test (0x01 after the NUL, 0x80 and 0xFF before it).
TEST(Codec, AlphaTextEndsAtTheFirstNul) {
  for (unsigned size = 1; size <= 40; ++size) {
    const RecordLayout layout(std::vector<FieldDef>{{FieldType::kAlpha, static_cast<std::uint8_t>(size), "A"}});
    for (unsigned nul = 0; nul <= size; ++nul) {
      std::vector<std::uint8_t> record(size);
      for (unsigned k = 0; k < size; ++k) record[k] = static_cast<std::uint8_t>(k % 3 == 0 ? 0x80 : k % 3 == 1 ? 0xFF : 0x41);
      if (nul < size) record[nul] = 0;
      if (nul + 1 < size) record[nul + 1] = 0x01;
      const RecordView r(record.data(), &layout);
      EXPECT_EQ(r.text(0).size(), nul) << "size " << size << " nul at " << nul;
    }
  }
}

// Byte-wise order of the stored form is numeric order: the key checks rely on it.
TEST(Codec, MemcmpOrdersStoredNumbers) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> real(-1e9, 1e9);
  std::uniform_int_distribution<std::int32_t> whole(INT32_MIN + 1, INT32_MAX);
  for (int i = 0; i < 2000; ++i) {
    const double a = real(rng), b = real(rng);
    std::uint8_t ea[8], eb[8];
    encodeDouble(ea, a);
    encodeDouble(eb, b);
    EXPECT_EQ(std::memcmp(ea, eb, 8) < 0, a < b) << a << " " << b;
    const std::int32_t x = whole(rng), y = whole(rng);
    std::uint8_t lx[4], ly[4];
    encodeLong(lx, x);
    encodeLong(ly, y);
    EXPECT_EQ(std::memcmp(lx, ly, 4) < 0, x < y) << x << " " << y;
  }
}

TEST(Codec, AlphaOrderUnderEachSortOrderIsOnlyClaimedWhereKnown) {
  const RecordLayout layout(std::vector<FieldDef>{{FieldType::kAlpha, 6, "K"}}, 1);
  struct Case { const char* order; const char* a; const char* b; KeyOrderResult r; };
  const KeyOrderResult kLess = KeyOrderResult::kLess, kGreater = KeyOrderResult::kGreater,
                       kEqual = KeyOrderResult::kEqual, kUnknown = KeyOrderResult::kUnknown;
  const Case kCases[] = {
      {"ascii", "Apple", "Bear", kLess},
      {"ascii", "apple", "Bear", kGreater},        // byte order: 'a' > 'B'
      {"ascii", "\x82t", "et", kGreater},          // bytes above 0x7F after the letters
      {"ANSIINTL", "apple", "Bear", kLess},        // letters decide before case
      {"ANSIINTL", "abc", "ABC", kUnknown},        // case alone: not known
      {"ANSIINTL", "a-b", "a+b", kUnknown},        // punctuation: not known
      {"ANSIINTL", "ab", "abc", kLess},
      {"ANSIINTL", "9", "A", kLess},
      {"ANSIINTL", " a", "0", kLess},              // space before digits
      {"ANSIINTL", "same", "same", kEqual},
      {"ANSIINTL", "\xe9t\xe9", "ete", kUnknown},  // accents alone: not known
      {"ANSIINTL", "\xe9tz", "f", kLess},          // é sorts with e, before f
      {"ANSIINTL", "\xc6z", "b", kUnknown},        // Æ expands: its place is not known
      {"DBWINWE0", "\xd6l", "Pa", kLess},          // Ö with O
      {"intl", "\x82t", "f", kLess},               // code page 437: é with e
      {"intl", "\x8e", "B", kLess},                // Ä with A
      {"nordan", "\x92", "Z", kGreater},           // Danish: Æ after Z
      {"nordan", "\x9d", "\x92", kGreater},        // Ø after Æ
      {"nordan", "\x8f", "\x9b", kGreater},        // Å after Ø
      {"nordan", "Aab", "Zz", kUnknown},           // "aa" is Å: not claimed
      {"nordan40", "Ab", "Zz", kLess},
      {"swedfin", "\x8f", "Z", kGreater},          // Swedish: Å after Z
      {"swedfin", "\x8e", "\x8f", kGreater},       // Ä after Å
      {"swedfin", "\x99", "\x84", kGreater},       // Ö after Ä
      {"swedfin", "va", "wb", kUnknown},           // V and W: long one letter
      {"ANSISPAN", "\xf1", "o", kLess},            // Ñ between N and O
      {"ANSISPAN", "n", "\xd1", kLess},
      {"ANSISPAN", "cha", "cz", kUnknown},         // "ch" was a letter of its own
      {"NOSUCH", "a", "b", kUnknown},              // an order not known: never ordered
      {"NOSUCH", "a", "a", kEqual},                // but told equal or not
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.order) + ": " + c.a + " vs " + c.b);
    std::uint8_t a[6] = {}, b[6] = {};
    std::memcpy(a, c.a, std::strlen(c.a));
    std::memcpy(b, c.b, std::strlen(c.b));
    const KeyComparer cmp(layout, 1, 0x62, c.order);
    EXPECT_EQ(cmp.compare(a, b), c.r);
    // The total order for sorting agrees wherever the comparison is sure, and is antisymmetric.
    const int collated = cmp.collate(a, b);
    if (c.r == kLess) {
      EXPECT_LT(collated, 0);
    } else if (c.r == kGreater) {
      EXPECT_GT(collated, 0);
    } else if (c.r == kEqual) {
      EXPECT_EQ(collated, 0);
    }
    EXPECT_EQ(collated < 0, cmp.collate(b, a) > 0);
  }
}

// The comparisons' shortcuts (the first differing byte, whole words and vectors of bytes at a time,
// the sort prefix) against what the orders say, on random keys of one and of several fields whose
// bytes are letters of both cases, accented letters, digits, punctuation and padding.
TEST(Codec, KeyComparisonsAgreeWithEachOtherOnRandomKeys) {
  const std::vector<FieldDef> kOneField{{FieldType::kAlpha, 20, "K"}};
  const std::vector<FieldDef> kThreeFields{
      {FieldType::kAlpha, 3, "A"}, {FieldType::kLong, 4, "N"}, {FieldType::kAlpha, 17, "B"}};
  const std::string kBytes = std::string("aAbBeEzZ019 -+", 14) + std::string(1, '\0') + "\xe9\xc9\x82\x8f\x92\xd1";
  for (const auto* fields : {&kOneField, &kThreeFields}) {
    const RecordLayout layout(*fields, static_cast<std::uint16_t>(fields->size()));
    const std::size_t ks = layout.keySize();
    for (const char* order : {"ascii", "ANSIINTL", "intl", "nordan", "swedfin", "ANSISPAN", "NOSUCH"}) {
      SCOPED_TRACE(std::string(order) + ", " + std::to_string(fields->size()) + " fields");
      const KeyComparer cmp(layout, fields->size(), 0, order);
      std::mt19937 rng(5);
      // Keys that share a long start now and then: the differing byte falls anywhere.
      std::vector<std::vector<std::uint8_t>> keys;
      // Keys that differ first in the case of a letter, then in a later byte, now and then.
      for (int i = 0; i < 400; ++i) {
        std::vector<std::uint8_t> k(ks);
        if (!keys.empty() && rng() % 2 == 0) k = keys[rng() % keys.size()];
        std::size_t j = rng() % ks;
        if (rng() % 2 == 0 && std::isalpha(k[j])) k[j++] ^= 0x20;
        for (; j < ks; ++j)
          if (rng() % 3 != 0) k[j] = static_cast<std::uint8_t>(kBytes[rng() % kBytes.size()]);
        keys.push_back(k);
      }
      for (std::size_t i = 0; i < keys.size(); ++i)
        for (std::size_t j = 0; j < keys.size(); j += 7) {
          const std::uint8_t* a = keys[i].data();
          const std::uint8_t* b = keys[j].data();
          const KeyOrderResult ab = cmp.compare(a, b), ba = cmp.compare(b, a);
          const int collated = cmp.collate(a, b);
          EXPECT_EQ(ab == KeyOrderResult::kEqual, keys[i] == keys[j]);
          EXPECT_EQ(ab == KeyOrderResult::kLess, ba == KeyOrderResult::kGreater);
          EXPECT_EQ(ab == KeyOrderResult::kUnknown, ba == KeyOrderResult::kUnknown);
          if (ab == KeyOrderResult::kLess) {
            EXPECT_LT(collated, 0);
          }
          if (ab == KeyOrderResult::kGreater) {
            EXPECT_GT(collated, 0);
          }
          EXPECT_EQ(collated == 0, keys[i] == keys[j]);
          EXPECT_EQ(collated < 0, cmp.collate(b, a) > 0);
          std::vector<std::uint8_t> pair = keys[i];
          pair.push_back(0x7F);  // rows are longer than their keys
          pair.insert(pair.end(), keys[j].begin(), keys[j].end());
          pair.push_back(0x7F);
          EXPECT_EQ(cmp.rises(pair.data(), ks + 1, 2), ab == KeyOrderResult::kLess || ab == KeyOrderResult::kUnknown);
          const SortPrefix pa = cmp.sortPrefix(a), pb = cmp.sortPrefix(b);
          if (pa < pb) {
            EXPECT_LT(collated, 0);
          }
          if (pb < pa) {
            EXPECT_GT(collated, 0);
          }
        }
      // Whether a run of keys rises: as compare() says pair by pair, in a sorted run and in a
      // shuffled one.
      std::vector<std::vector<std::uint8_t>> sorted = keys;
      std::sort(sorted.begin(), sorted.end(),
                [&](const auto& a, const auto& b) { return cmp.collate(a.data(), b.data()) < 0; });
      sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
      for (int shuffled = 0; shuffled < 2; ++shuffled) {
        std::vector<std::vector<std::uint8_t>> run = sorted;
        if (shuffled) std::shuffle(run.begin(), run.end(), rng);
        for (std::size_t from = 0; from + 2 <= run.size(); ++from) {
          const std::uint32_t rows = static_cast<std::uint32_t>(std::min<std::size_t>(run.size() - from, 2 + from % 8));
          std::vector<std::uint8_t> block;
          bool rises = true;
          for (std::uint32_t r = 0; r < rows; ++r) {
            block.insert(block.end(), run[from + r].begin(), run[from + r].end());
            block.push_back(0x7F);  // rows are longer than their keys
            if (r > 0) {
              const KeyOrderResult o = cmp.compare(run[from + r - 1].data(), run[from + r].data());
              rises = rises && (o == KeyOrderResult::kLess || o == KeyOrderResult::kUnknown);
            }
          }
          EXPECT_EQ(cmp.rises(block.data(), ks + 1, rows), rises);
          if (!shuffled) {
            EXPECT_TRUE(rises);
          }
        }
      }
    }
  }
}

// 3.x tables keep only the sort-order byte; the name decides where there is one.
TEST(Codec, SortOrderIsFoundByItsNameOrElseItsByte) {
  struct Case { std::uint8_t code; const char* name; bool known; bool bytewise; };
  const Case kCases[] = {
      {0x00, "", true, true},       {0x00, "ascii", true, true},   {0x62, "", true, false},
      {0xB7, "", true, false},      {0x4C, "ANSIINTL", true, false}, {0x13, "", false, false},
      {0x62, "mystery", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " / " + std::to_string(c.code));
    const Collation collation = Collation::forSortOrder(c.code, c.name);
    EXPECT_EQ(collation.known(), c.known);
    EXPECT_EQ(collation.bytewise(), c.bytewise);
  }
}

TEST(Crypt, BlockAndMemoTransformsInvert) {
  std::vector<std::uint8_t> plain(4096);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 37 + 11);
  for (std::uint32_t key : {0x0A25E09Au, 0x12345678u, 0xFFFFFFFFu}) {
    for (std::uint32_t block : {1u, 2u, 255u, 256u, 65535u}) {
      std::vector<std::uint8_t> b = plain;
      encryptBlock(b, key, block);
      EXPECT_NE(b, plain);
      decryptBlock(b, key, block);
      EXPECT_EQ(b, plain);
    }
    std::vector<std::uint8_t> m = plain;
    encryptMemo(m, key);
    EXPECT_NE(m, plain);
    decryptMemo(m, key);
    EXPECT_EQ(m, plain);
  }
  // The same bytes in two blocks encrypt differently: the block number is part of the transform.
  std::vector<std::uint8_t> one = plain, two = plain;
  encryptBlock(one, 0x1234, 1);
  encryptBlock(two, 0x1234, 2);
  EXPECT_NE(one, two);
  EXPECT_EQ(keyFromPassword(""), 0u);
  EXPECT_NE(keyFromPassword("secret"), 0u);
  EXPECT_NE(keyFromPassword("secret"), keyFromPassword("Secret"));
}

}  // namespace
