// Tables that our writer makes (no memo fields: the packaged pxlib cannot open a .MB), read by
// pxlib and by our reader: both must read back exactly the values written.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "canonical.h"
#include "our_reader.h"
#include "support/fixture_builder.h"
#include "paradox/format.h"
#include "paradox/index_tree.h"
#include "paradox/table_file.h"
#include "pxlib_oracle.h"

namespace {

using px::FieldType;
using px::Value;
using px::fixtures::BuiltTable;
using px::fixtures::ScratchDir;
using px::fixtures::TableBuilder;

struct Column {
  FieldType type;
  unsigned size;
  const char* name;
  std::function<Value(std::uint64_t)> value;
};

// The canonical text of a value we wrote (canonical.h), so that both readers can be held to it.
std::string expectedText(const Column& c, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: return oracle::nullValue();
    case Value::Kind::kInteger: return oracle::integerValue(v.integer);
    case Value::Kind::kReal: return oracle::doubleValue(v.real);
    case Value::Kind::kLogical: return v.logical ? "1" : "0";
    case Value::Kind::kBcd: return oracle::bcdValue(v.text);
    case Value::Kind::kText:
      if (c.type == FieldType::kBytes) {
        std::string padded = v.text;
        padded.resize(c.size, '\0');
        return oracle::bytesValue(padded.data(), padded.size());
      }
      return oracle::alphaValue(v.text);
    case Value::Kind::kExternal: break;
  }
  return "unexpected";
}

Value blankEvery(std::uint64_t i, std::uint64_t every, std::uint64_t at, Value v) {
  return i % every == at ? Value::null() : v;
}

std::int32_t spread32(std::uint64_t i) {
  std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(i * 2654435761u));
  return v == INT32_MIN ? 0 : v;
}

std::string cents(std::int64_t c) {
  char buf[32];
  const std::int64_t a = c < 0 ? -c : c;
  std::snprintf(buf, sizeof buf, "%s%lld.%02lld", c < 0 ? "-" : "", static_cast<long long>(a / 100),
                static_cast<long long>(a % 100));
  return buf;
}

// Fields of 5.x and 7.x tables: every type pxlib reads but the memo types.
std::vector<Column> allTypes() {
  return {
      {FieldType::kLong, 0, "Id", [](std::uint64_t i) { return Value::ofInteger(static_cast<std::int64_t>(i) + 1); }},
      {FieldType::kAlpha, 20, "Name",
       [](std::uint64_t i) { return blankEvery(i, 11, 5, Value::ofText("row " + std::to_string(i))); }},
      {FieldType::kShort, 0, "Small",
       [](std::uint64_t i) { return blankEvery(i, 13, 3, Value::ofInteger(static_cast<std::int64_t>(i * 37 % 65535) - 32767)); }},
      {FieldType::kLong, 0, "Count", [](std::uint64_t i) { return blankEvery(i, 17, 4, Value::ofInteger(spread32(i))); }},
      {FieldType::kCurrency, 0, "Price",
       [](std::uint64_t i) { return Value::ofReal(static_cast<double>(static_cast<std::int64_t>(i % 1000) - 500) / 100.0); }},
      {FieldType::kNumber, 0, "Ratio",
       [](std::uint64_t i) { return blankEvery(i, 19, 6, Value::ofReal(static_cast<double>(i) * 1.5e-3 - 3.0)); }},
      {FieldType::kLogical, 0, "Flag",
       [](std::uint64_t i) { return i % 3 == 0 ? Value::null() : Value::ofLogical(i % 2 == 0); }},
      {FieldType::kDate, 0, "Day",
       [](std::uint64_t i) { return blankEvery(i, 23, 7, Value::ofInteger(700000 + static_cast<std::int64_t>(i % 40000))); }},
      {FieldType::kTime, 0, "Clock",
       [](std::uint64_t i) { return blankEvery(i, 29, 8, Value::ofInteger(static_cast<std::int64_t>((i * 1000 + 123) % 86400000))); }},
      {FieldType::kTimestamp, 0, "Stamp",
       [](std::uint64_t i) {
         return Value::ofReal(px::timestampFrom(730000 + static_cast<std::int32_t>(i % 1000),
                                                static_cast<std::int64_t>(i % 86400000)));
       }},
      {FieldType::kBcd, 2, "Amount",
       [](std::uint64_t i) { return blankEvery(i, 31, 9, Value::ofBcd(cents(static_cast<std::int64_t>(i % 20001) - 10000))); }},
      // A first byte of 0 every 7th record: pxlib calls such a value blank.
      {FieldType::kBytes, 4, "Raw",
       [](std::uint64_t i) {
         std::string b = {static_cast<char>(i % 7 == 0 ? 0 : 1 + i % 200), 2, 3, 4};
         return Value::ofText(b);
       }},
  };
}

// Fields of 3.x and 4.x tables: the types those versions have (memo types aside).
std::vector<Column> oldTypes() {
  return {
      {FieldType::kNumber, 0, "Id", [](std::uint64_t i) { return Value::ofReal(static_cast<double>(i) + 1.0); }},
      {FieldType::kAlpha, 30, "Name",
       [](std::uint64_t i) { return blankEvery(i, 11, 5, Value::ofText("name " + std::to_string(i * 7))); }},
      {FieldType::kShort, 0, "Small",
       [](std::uint64_t i) { return blankEvery(i, 13, 3, Value::ofInteger(static_cast<std::int64_t>(i % 20000) - 10000)); }},
      {FieldType::kCurrency, 0, "Price", [](std::uint64_t i) { return Value::ofReal(static_cast<double>(i % 977) * 0.25); }},
      {FieldType::kDate, 0, "Day",
       [](std::uint64_t i) { return blankEvery(i, 23, 7, Value::ofInteger(600000 + static_cast<std::int64_t>(i))); }},
  };
}

struct WrittenCase {
  const char* name;
  std::uint8_t version;
  std::uint8_t blockKb;
  std::uint8_t indexBlockKb;  // 0 = as the table
  std::uint16_t keyFields;
  std::uint64_t records;
  std::vector<Column> (*columns)();
};

const WrittenCase kWrittenCases[] = {
    {"7.x unkeyed, 4 KB blocks", px::kVersion7, 4, 0, 0, 1500, allTypes},
    {"7.x keyed, 2 KB blocks", px::kVersion7, 2, 0, 1, 3000, allTypes},
    {"7.x keyed, 16 KB blocks", px::kVersion7, 16, 0, 1, 2500, allTypes},
    {"7.x keyed, two-level index", px::kVersion7, 1, 1, 1, 8000, allTypes},
    {"5.x keyed, 1 KB blocks", px::kVersion5, 1, 0, 1, 700, allTypes},
    {"5.x keyed, one record", px::kVersion5, 2, 0, 1, 1, allTypes},
    {"5.x unkeyed, empty", px::kVersion5, 2, 0, 0, 0, allTypes},
    {"4.x keyed, 2 KB blocks", px::kVersion4, 2, 0, 1, 2000, oldTypes},
    {"3.5 unkeyed, 2 KB blocks", px::kVersion35, 2, 0, 0, 900, oldTypes},
    {"3.0 unkeyed, 1 KB blocks", px::kVersion30, 1, 0, 0, 400, oldTypes},
};

TEST(OurWritten, PxlibAndOurReaderReadBackWhatWasWritten) {
  for (const WrittenCase& wc : kWrittenCases) {
    SCOPED_TRACE(wc.name);
    ScratchDir dir;
    const std::vector<Column> columns = wc.columns();
    TableBuilder builder(dir.path(), "WRITTEN");
    builder.version(wc.version).blockSize(wc.blockKb).key(wc.keyFields);
    if (wc.indexBlockKb != 0) builder.indexBlockSize(wc.indexBlockKb);
    for (const Column& c : columns) builder.field(c.type, c.size, c.name);
    builder.rows(wc.records, [&](std::uint64_t i, px::RecordBuilder& r) {
      for (std::size_t f = 0; f < columns.size(); ++f) ASSERT_TRUE(r.set(f, columns[f].value(i)));
    });
    BuiltTable table;
    const px::Status built = builder.build(table);
    ASSERT_TRUE(built.ok()) << built.message();

    std::vector<std::vector<std::string>> expected;
    int blankLongs = 0, leadingZeroBytes = 0;
    for (std::uint64_t i = 0; i < wc.records; ++i) {
      std::vector<std::string> row;
      for (const Column& c : columns) {
        const Value v = c.value(i);
        row.push_back(expectedText(c, v));
        const bool longLike = c.type == FieldType::kLong || c.type == FieldType::kDate ||
                              c.type == FieldType::kTime || c.type == FieldType::kAutoInc;
        if (longLike && v.isNull()) ++blankLongs;
        if (c.type == FieldType::kBytes && !v.text.empty() && v.text[0] == 0) ++leadingZeroBytes;
      }
      expected.push_back(std::move(row));
    }

    const oracle::OurRead ours = oracle::readWithOurReader(table.dbPath);
    ASSERT_TRUE(ours.status.ok()) << ours.status.message();
    ASSERT_EQ(ours.dump.rows.size(), expected.size());
    for (std::size_t r = 0; r < expected.size(); ++r)
      ASSERT_EQ(ours.dump.rows[r], expected[r]) << "record " << r;

    oracle::PxlibOptions options;
    if (!table.pxPath.empty()) options.primaryIndex = table.pxPath;
    const oracle::PxlibRead theirs = oracle::readWithPxlib(table.dbPath, options);
    ASSERT_TRUE(theirs.ok()) << theirs.run.describe() << "\n" << theirs.run.err;
    EXPECT_FALSE(theirs.dump.indexRejected.has_value()) << theirs.dump.indexRejected.value_or("");
    EXPECT_TRUE(theirs.dump.unreadable.empty());
    EXPECT_EQ(theirs.dump.headerValue("records"), static_cast<long>(wc.records));
    EXPECT_EQ(theirs.dump.headerValue("version"), oracle::pxlibVersionNumber(wc.version));
    EXPECT_EQ(theirs.dump.headerValue("keyfields"), wc.keyFields);
    const oracle::Comparison c = oracle::compareDumps(ours.dump, theirs.dump);
    EXPECT_TRUE(c.agree()) << c.mismatch;
    // pxlib's misreadings, and only those: blank Long/Date/Time as -2147483648, and Bytes
    // starting with a 0 byte as blank.
    EXPECT_EQ(c.pxlibFaults.blankLongReadAsNumber, blankLongs);
    EXPECT_EQ(c.pxlibFaults.bytesWithLeadingZeroReadAsBlank, leadingZeroBytes);
    EXPECT_EQ(c.pxlibFaults.bcdNibbleAboveNine, 0);
  }
}

}  // namespace

namespace {

// pxlib assumes an index has at most two levels: it takes the entries of the first block it reads
// (the root) as the upper level and every other entry as a leaf. In an index of three levels the
// middle level's entries are then counted as leaves too, the counts add up to twice the records,
// and pxlib refuses the index. Our tree walk reads all three levels and finds the index sound.
TEST(OurWritten, IndexOfThreeLevelsThatPxlibRefuses) {
  ScratchDir dir;
  // Keys of 100 bytes: 9 entries to a 1 KB index block, 9 records to a 1 KB data block, so 1000
  // records make 112 data blocks, 13 leaf blocks, 2 middle blocks and the root.
  TableBuilder builder(dir.path(), "DEEP");
  builder.blockSize(1).indexBlockSize(1).key(1).field(FieldType::kAlpha, 100, "Code").field(FieldType::kLong, 0, "N");
  builder.rows(1000, [](std::uint64_t i, px::RecordBuilder& r) {
    char code[16];
    std::snprintf(code, sizeof code, "K%06llu", static_cast<unsigned long long>(i));
    r.setText(0, code);
    r.setInteger(1, static_cast<std::int64_t>(i));
  });
  BuiltTable table;
  ASSERT_TRUE(builder.build(table).ok());

  px::TableFile data, tree;
  ASSERT_TRUE(px::TableFile::open(table.dbPath, px::FileKind::kTable, data).ok());
  ASSERT_TRUE(px::TableFile::open(table.pxPath, px::FileKind::kPrimaryIndex, tree).ok());
  px::Findings walk;
  const px::IndexTreeView view = px::readIndexTree(tree, walk);
  EXPECT_TRUE(view.complete);
  EXPECT_EQ(view.levels, 3u);
  px::Findings check;
  px::checkIndexTree(tree, data, 1, check);
  EXPECT_FALSE(check.anyDamage());

  oracle::PxlibOptions withIndex;
  withIndex.primaryIndex = table.pxPath;
  const oracle::PxlibRead theirs = oracle::readWithPxlib(table.dbPath, withIndex);
  ASSERT_TRUE(theirs.ok()) << theirs.run.describe();
  ASSERT_TRUE(theirs.dump.indexRejected.has_value());
  EXPECT_NE(theirs.dump.indexRejected->find("2000 records"), std::string::npos) << *theirs.dump.indexRejected;
  // Without the index it reads every record, as we do.
  EXPECT_TRUE(oracle::compareDumps(oracle::readWithOurReader(table.dbPath).dump, theirs.dump).agree());
  EXPECT_EQ(theirs.dump.rows.size(), 1000u);
}

}  // namespace
