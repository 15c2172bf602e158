// Tables written by the writer read back value for value, in every version, block size, keyed or
// not, encrypted or not, and pass every check of the verifier without a single damage finding.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "paradox/index_tree.h"
#include "paradox/memo_file.h"
#include "paradox/secondary_index.h"
#include "paradox/table_file.h"
#include "paradox/table_writer.h"
#include "test_support.h"

namespace {

using namespace px;
using namespace px::fixtures;
using pxtest::damageOf;
using pxtest::verify;

// Every field type once; the key (when keyed) is the leading auto-increment field.
TableStructure allTypes(std::uint8_t version, std::uint8_t blockKb, bool keyed) {
  TableStructure s;
  s.versionId = version;
  s.blockSizeKb = blockKb;
  // When keyed, the key is the first field, the auto-increment Id.
  s.keyFields = keyed ? 1 : 0;
  s.codePage = 1252;
  auto add = [&](FieldType t, unsigned size, const char* name) {
    // sizeByteFor maps a type and size to the byte the header stores. Its value() is taken
    // unchecked, so every pair listed below must be accepted.
    s.fields.push_back(FieldDef{t, sizeByteFor(t, size).value(), name});
  };
  add(FieldType::kAutoInc, 4, "Id");
  add(FieldType::kAlpha, 20, "Name");
  add(FieldType::kDate, 4, "Day");
  add(FieldType::kShort, 2, "Small");
  add(FieldType::kLong, 4, "Count");
  add(FieldType::kCurrency, 8, "Money");
  add(FieldType::kNumber, 8, "Amount");
  add(FieldType::kLogical, 1, "Flag");
  add(FieldType::kMemo, 20, "Notes");          // 10-byte leader
  add(FieldType::kBlob, 10, "Data");           // no leader
  add(FieldType::kFormattedMemo, 10, "Rich");
  add(FieldType::kOle, 10, "Object");
  add(FieldType::kGraphic, 10, "Picture");
  add(FieldType::kTime, 4, "At");
  add(FieldType::kTimestamp, 8, "Stamp");
  add(FieldType::kBcd, 2, "Price");
  add(FieldType::kBytes, 8, "Raw");
  return s;
}

std::string payload(std::uint64_t i, std::size_t field) {
  // Each field cycles through all eight lengths as i grows. A length of 0 is turned into a null by
  // expected().
  static const std::size_t kSizes[] = {0, 5, 10, 11, 100, 2048, 2049, 5000};
  const std::size_t n = kSizes[(i + field) % 8];
  std::string s(n, '\0');
  // For example, i = 3 and field = 9 pick kSizes[12 % 8] = 100 bytes, and the first byte is 'a' +
  // (21 + 0 + 9) % 26 = 'e'.
  for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<char>('a' + (i * 7 + k + field) % 26);
  return s;
}

// The value record i holds in field f (blank on a diagonal, so every field has blanks).
Value expected(std::uint64_t i, std::size_t f, const FieldDef& def) {
  // Field 0 is never null. For example, i = 5 and f = 2 give 7 % 7 == 0, so the Day of record 5 is
  // blank.
  if (f != 0 && (i + f) % 7 == 0) return Value::null();
  const auto n = static_cast<std::int64_t>(i);
  switch (def.type) {
    // Ids run from 1 to the record count, which is why the header's autoInc must equal the count
    // after the write.
    case FieldType::kAutoInc: return Value::ofInteger(n + 1);
    case FieldType::kAlpha: return Value::ofText("Name " + std::to_string(i));
    case FieldType::kDate: return Value::ofInteger(dateFromCivil(1990, 1, 1) + n * 3 - 400);
    // n is never negative, so the value stays in -30'000 to 29'999 and fits a signed 16-bit field.
    case FieldType::kShort: return Value::ofInteger((n * 37) % 60000 - 30000);
    // The value stays in 32 bits for the counts used here. At n = 499 it gives 499'001'497 -
    // 500'000'000 = -998'503.
    case FieldType::kLong: return Value::ofInteger(n * 1'000'003 - 500'000'000);
    // Multiples of 0.25, and multiples of 1.5e6 plus 0.125, are exact in a double, so the
    // read-back value can be compared with plain equality.
    case FieldType::kCurrency: return Value::ofReal(static_cast<double>(n) * 0.25 - 10.0);
    case FieldType::kNumber: return Value::ofReal(static_cast<double>(n) * -1.5e6 + 0.125);
    case FieldType::kLogical: return Value::ofLogical(i % 2 == 0);
    // The modulo keeps the time of day below 86'400'000 ms, one full day.
    case FieldType::kTime: return Value::ofInteger((n * 3'600'007) % 86'400'000);
    case FieldType::kTimestamp: return Value::ofReal(timestampFrom(dateFromCivil(2020, 2, 1), n * 1000));
    // Every third record after 0 is negative, and the two decimals are the tens and units digits
    // of n. For example, i = 123 gives "-123.23".
    case FieldType::kBcd: return Value::ofBcd((i % 3 == 0 && i > 0 ? "-" : "") + std::to_string(n) + "." + std::to_string(n % 100 / 10) + std::to_string(n % 10));
    case FieldType::kBytes: {
      std::string b(8, '\0');
      for (int k = 0; k < 8; ++k) b[k] = static_cast<char>((i + k) * 29);
      b[0] = static_cast<char>(1 + i % 200);  // never all zero
      return Value::ofText(b);
    }
    // The remaining types are the blob kinds, whose expected value is the payload text, or null
    // when the payload is empty.
    default: {
      std::string p = payload(i, f);
      if (p.empty()) return Value::null();
      return Value::ofText(p);
    }
  }
}

void fill(std::uint64_t i, RecordBuilder& r, const TableStructure& s) {
  // An ASSERT in this void helper returns only from fill. The failure is still recorded, and the
  // row callback goes on.
  for (std::size_t f = 0; f < s.fields.size(); ++f) ASSERT_TRUE(r.set(f, expected(i, f, s.fields[f]))) << i << " " << f;
}

struct TripCase {
  const char* name;
  std::uint8_t version;
  std::uint8_t blockKb;
  bool keyed;
  std::uint32_t key;  // encryption
  std::uint64_t records;
};

// The cases cover all versions, block sizes from 1 to 32 KB, keyed and unkeyed tables, encryption,
// and an empty keyed table.
const TripCase kTrips[] = {
    {"3.0 unkeyed 1K", kVersion30, 1, false, 0, 60},
    {"3.5 keyed 2K", kVersion35, 2, true, 0, 120},
    {"4.x keyed 1K", kVersion4, 1, true, 0, 200},
    {"4.x unkeyed 3K", kVersion4, 3, false, 0, 90},
    {"5.x keyed 4K", kVersion5, 4, true, 0, 300},
    {"5.x unkeyed 8K", kVersion5, 8, false, 0, 150},
    {"7.x keyed 16K", kVersion7, 16, true, 0, 400},
    {"7.x unkeyed 32K", kVersion7, 32, false, 0, 500},
    {"7.x keyed 2K", kVersion7, 2, true, 0, 250},
    {"3.5 encrypted 2K", kVersion35, 2, false, 0x0A25E09A, 40},
    {"5.x keyed encrypted 4K", kVersion5, 4, true, 0x12345678, 80},
    {"7.x encrypted 16K", kVersion7, 16, false, 0xCAFEF00D, 300},
    {"7.x keyed empty", kVersion7, 2, true, 0, 0},
};

TEST(RoundTrip, EveryTypeVersionAndBlockSize) {
  for (const TripCase& c : kTrips) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    TableStructure s = allTypes(c.version, c.blockKb, c.keyed);
    s.secondaryIndexes.push_back(IndexSpec::on({4}));          // .X05 on Count
    s.secondaryIndexes.push_back(IndexSpec::on({1, 2}, "ByNameDay")); // .XG0
    // Keyed tables get their records shuffled: the writer sorts them.
    std::vector<std::uint64_t> order(c.records);
    std::iota(order.begin(), order.end(), 0);
    // With a fixed seed of 3 the shuffle is the same on every run. Since the key is the Id (i +
    // 1), the writer's sort restores i order, so pos.ordinal equals i when the table is read back.
    if (c.keyed) std::shuffle(order.begin(), order.end(), std::mt19937(3));
    BuiltTable t;
    ASSERT_TRUE(TableBuilder(dir.path(), "TRIP")
                    .structure(s)
                    .encrypt(c.key)
                    .rows(c.records, [&](std::uint64_t k, RecordBuilder& r) { fill(order[k], r, s); })
                    .build(t)
                    .ok());
    EXPECT_EQ(t.records, c.records);

    TableFile f;
    ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
    const Header& h = f.header();
    // Records that fit one block. For example, a 1 KB block with 100-byte records holds (1024 - 6)
    // / 100 = 10 records, so 60 records need (60 + 9) / 10 = 6 blocks.
    const std::uint32_t cap = (std::uint32_t{c.blockKb} * 1024 - 6) / s.recordSize();
    // Ceiling division. Zero records give zero blocks, so firstBlock is expected to be 0 only in
    // the empty case.
    const auto blocks = static_cast<std::uint32_t>((c.records + cap - 1) / cap);
    EXPECT_EQ(h.numRecords, c.records);
    EXPECT_EQ(h.fileBlocks, blocks);
    EXPECT_EQ(h.usedBlocks, blocks);
    // The writer leaves no free blocks, so the file, used, maximum and last block counts all equal
    // the computed number.
    EXPECT_EQ(h.maxBlocks, blocks);
    EXPECT_EQ(h.lastBlock, blocks);
    EXPECT_EQ(h.firstBlock, blocks ? 1 : 0);
    EXPECT_EQ(h.versionId, c.version);
    EXPECT_EQ(h.encryptionKey(), c.key);
    EXPECT_EQ(h.autoInc, c.records);
    // Nothing may follow the last block: the file size is the header plus whole blocks.
    EXPECT_EQ(f.fileSize(), std::uint64_t{h.headerSize} + std::uint64_t{blocks} * c.blockKb * 1024);
    EXPECT_EQ(h.realHeaderSize, computeRealHeaderSize(h));
    for (std::size_t i = 0; i < s.fields.size(); ++i) EXPECT_EQ(h.fields[i].name, s.fields[i].name);

    MemoFile mb;
    ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), t.mbPath, h.encryptionKey(), mb).ok());
    std::uint64_t seen = 0;
    f.forEachRecord([&](const RecordView& r, const RecordPos& pos) {
      const std::uint64_t i = pos.ordinal;  // unkeyed: arrival order; keyed: Id order = i
      for (std::size_t fi = 0; fi < s.fields.size(); ++fi) {
        const Value want = expected(i, fi, s.fields[fi]);
        // Blob fields are compared by fetching their bytes from the memo file, because the record
        // only holds a reference or leader.
        if (isBlobType(s.fields[fi].type)) {
          std::vector<std::uint8_t> got;
          EXPECT_TRUE(MemoFile::fetch(&mb, r.field(fi), got, nullptr, Finding{})) << i << " " << fi;
          EXPECT_EQ(std::string(got.begin(), got.end()), want.text) << i << " " << fi;
        } else {
          // The other types compare as whole Values, and both sides are printed on a mismatch.
          EXPECT_EQ(r.value(fi), want) << "record " << i << " field " << s.fields[fi].name << ": "
                                       << r.value(fi).debugString() << " vs " << want.debugString();
        }
      }
      ++seen;
      return true;
    });
    // The count shows that no record was skipped or visited twice.
    EXPECT_EQ(seen, c.records);

    vell::Verification v;
    ASSERT_TRUE(verify(t.dbPath, v).ok());
    EXPECT_EQ(damageOf(v), std::vector<std::string>{});
    EXPECT_EQ(findSecondaryIndexes(px::FileSystem::posix(), t.dbPath).size(), 2u);
    // Both secondary indexes are always written, but a .PX file exists only for keyed tables.
    EXPECT_EQ(findCompanion(px::FileSystem::posix(), t.dbPath, "PX").has_value(), c.keyed);
  }
}

TEST(RoundTrip, EncryptedBlocksAreNotPlainOnDisk) {
  ScratchDir dir;
  BuiltTable t;
  ASSERT_TRUE(TableBuilder(dir.path(), "SECRET")
                  .field(FieldType::kAlpha, 20, "Word")
                  .field(FieldType::kMemo, 11, "Memo")
                  .encrypt(0x0BADBEEF)
                  .row({Value::ofText("plainly visible"), Value::ofText(std::string(300, 'q') + "tail of the memo")})
                  .build(t)
                  .ok());
  const std::vector<std::uint8_t> db = readAll(t.dbPath), mb = readAll(t.mbPath);
  const std::string needle = "plainly visible", memoNeedle = "tail of the memo";
  // std::search returns end only when the text is absent, so neither plain string appears anywhere
  // in the files on disk.
  EXPECT_EQ(std::search(db.begin(), db.end(), needle.begin(), needle.end()), db.end());
  EXPECT_EQ(std::search(mb.begin(), mb.end(), memoNeedle.begin(), memoNeedle.end()), mb.end());
  TableFile f;
  ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
  // Reading back through the table decrypts the text and recovers the original string.
  EXPECT_EQ(f.record(1, 0).text(0), needle);
}

// At most five 200-byte keys fit in 1 KB (5 × 200 = 1000), so 300 keys force the primary index
// past two levels.
TEST(RoundTrip, DeepPrimaryIndexHasMoreThanTwoLevels) {
  ScratchDir dir;
  TableStructure s;
  s.versionId = kVersion7;
  s.blockSizeKb = 1;
  s.keyFields = 1;
  s.fields = {{FieldType::kAlpha, 200, "Key"}};
  BuiltTable t;
  ASSERT_TRUE(TableBuilder(dir.path(), "DEEP")
                  .structure(s)
                  .rows(300, [](std::uint64_t i, RecordBuilder& r) {
                    char k[16];
                    // 7919 is prime and does not divide 300, so i * 7919 % 300 visits each of 0 to
                    // 299 once. The keys are unique but arrive out of order; i = 1 gives
                    // "K000119".
                    std::snprintf(k, sizeof k, "K%06llu", static_cast<unsigned long long>(i * 7919 % 300));
                    r.setText(0, k);
                  })
                  .build(t)
                  .ok());
  TableFile px;
  ASSERT_TRUE(TableFile::open(t.pxPath, FileKind::kPrimaryIndex, px).ok());
  EXPECT_GE(px.header().indexLevels, 3);
  // The root must be index block 1.
  EXPECT_EQ(px.header().indexRoot, 1);
  vell::Verification v;
  ASSERT_TRUE(verify(t.dbPath, v).ok());
  EXPECT_EQ(damageOf(v), std::vector<std::string>{});
}

// A subtree of more rows than a signed short holds: the count word keeps its 16 bits and the tree
// still checks (such sizes are not covered by any public description).
TEST(RoundTrip, IndexCountsAboveTheShortRange) {
  ScratchDir dir;
  TableStructure s;
  s.blockSizeKb = 2;       // 510 four-byte records to a block
  s.indexBlockSizeKb = 1;  // 101 entries to an index block: a root entry covers 51'510 rows
  s.keyFields = 1;
  s.fields = {{FieldType::kLong, 4, "K"}};
  WriterOptions o;
  // Keys arrive already ascending (1 to 60'000), so the writer skips its sort and checks the order
  // instead.
  o.keyOrder = KeyOrder::kSortedInput;
  o.sync = false;
  ASSERT_TRUE(writeTable(dir.file("BIG.DB"), s, o, [](std::uint64_t i, RecordBuilder& r) {
                // Returning false ends the input after 60'000 records.
                if (i == 60'000) return false;
                r.setInteger(0, static_cast<std::int64_t>(i) + 1);
                return true;
              }).ok());
  TableFile px;
  ASSERT_TRUE(TableFile::open(dir.file("BIG.PX"), FileKind::kPrimaryIndex, px).ok());
  EXPECT_EQ(px.header().indexLevels, 2);
  // The first entry of the root block, whose field 2 holds the count of rows below it.
  const RecordView root = px.record(1, 0);
  const std::uint8_t* count = root.field(2).data();
  // The count is rebuilt from its two bytes as big-endian with the top bit flipped, as the code
  // does. 51'510 = 510 × 101 exceeds 32'767, so the value only fits when the word is read as 16
  // unsigned bits.
  EXPECT_EQ(((count[0] ^ 0x80) << 8) | count[1], 51'510);
  vell::Verification v;
  ASSERT_TRUE(verify(dir.file("BIG.DB"), v).ok());
  EXPECT_EQ(damageOf(v), std::vector<std::string>{});
}

TEST(RoundTrip, KeyOrderPolicies) {
  const TableStructure s = [] {
    TableStructure x;
    x.keyFields = 1;
    x.fields = {{FieldType::kLong, 4, "K"}, {FieldType::kAlpha, 10, "V"}};
    return x;
  }();
  ScratchDir dir;
  // Writer sorts; the later of two equal keys goes to the callback, the first stays.
  {
    std::vector<std::uint64_t> diverted;
    WriterOptions o;
    // The callback receives the arrival number of each diverted record and its bytes.
    o.onDuplicateKey = [&](std::uint64_t arrival, std::span<const std::uint8_t>) { diverted.push_back(arrival); };
    const std::int64_t keys[] = {5, 3, 5, 1, 3};
    ASSERT_TRUE(writeTable(dir.file("SORT.DB"), s, o, [&](std::uint64_t i, RecordBuilder& r) {
                  if (i == 5) return false;
                  r.setInteger(0, keys[i]);
                  r.setText(1, "v" + std::to_string(i));
                  return true;
                }).ok());
    // Key 5 arrives first at 0 and again at 2, and key 3 arrives at 1 and again at 4. The later
    // arrivals, 4 and 2, are diverted and listed in key order.
    EXPECT_EQ(diverted, (std::vector<std::uint64_t>{4, 2}));  // in key order: key 3, then key 5
    TableFile f;
    ASSERT_TRUE(TableFile::open(dir.file("SORT.DB"), FileKind::kTable, f).ok());
    std::vector<std::string> got;
    f.forEachRecord([&](const RecordView& r, const RecordPos&) {
      got.push_back(std::to_string(*r.integer(0)) + std::string(r.text(1)));
      return true;
    });
    // Each string is the key followed by the text. The survivors are the first arrivals: key 1
    // from arrival 3, key 3 from arrival 1, key 5 from arrival 0.
    EXPECT_EQ(got, (std::vector<std::string>{"1v3", "3v1", "5v0"}));
  }
  // Without a callback a duplicate fails the write.
  {
    // With empty options there is no callback. Both records carry key 9, so the second one is a
    // duplicate.
    const Status st = writeTable(dir.file("DUP.DB"), s, {}, [&](std::uint64_t i, RecordBuilder& r) {
      if (i == 2) return false;
      r.setInteger(0, 9);
      return true;
    });
    EXPECT_EQ(st.code, Code::kKeyViolation);
  }
  // Sorted input: an out-of-order record is refused and the writer goes on.
  {
    WriterOptions o;
    o.keyOrder = KeyOrder::kSortedInput;
    std::unique_ptr<TableWriter> w;
    ASSERT_TRUE(TableWriter::create(dir.file("IN.DB"), s, o, w).ok());
    // A single builder is reused for every record, and clear() empties it so no field carries over
    // from the previous record.
    RecordBuilder r(s.fields);
    const std::int64_t keys[] = {1, 2, 2, 1, 7};
    // A repeated 2 and a falling 1 are both refused, so sorted input must rise strictly. 7 is
    // accepted after the two refusals.
    const Code codes[] = {Code::kOk, Code::kOk, Code::kKeyViolation, Code::kKeyViolation, Code::kOk};
    for (int i = 0; i < 5; ++i) {
      r.clear();
      r.setInteger(0, keys[i]);
      EXPECT_EQ(w->add(r).code, codes[i]) << "record " << i;
    }
    ASSERT_TRUE(w->finish().ok());
    TableFile f;
    ASSERT_TRUE(TableFile::open(dir.file("IN.DB"), FileKind::kTable, f).ok());
    EXPECT_EQ(f.header().numRecords, 3u);
    // The three kept records are 1, 2 and 7, so 7 sits third in block 1.
    EXPECT_EQ(f.record(1, 2).integer(0), 7);
  }
}

// Alpha keys sort as the table's sort order does where that is known: case decides only last under
// the international orders, byte order under "ascii". Either way the result passes the key checks.
TEST(RoundTrip, AlphaKeysSortByTheTableSortOrder) {
  struct Case { std::uint8_t code; const char* name; std::vector<std::string> order; };
  const Case kCases[] = {
      {0x00, "ascii", {"Bear", "Dog", "apple", "bear", "cherry"}},
      {0x62, "ANSIINTL", {"apple", "Bear", "bear", "cherry", "Dog"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    BuiltTable t;
    TableBuilder b(dir.path(), "WORDS");
    // The code byte and name are written to the header, and the writer sorts the key by them.
    b.sortOrder(c.code, c.name).field(FieldType::kAlpha, 10, "Word").field(FieldType::kAlpha, 10, "Other").key(1);
    b.secondaryIndex(IndexSpec::on({1}));
    // Both fields get the same word, and the rows are added in an order matching neither expected
    // result.
    for (const char* w : {"cherry", "Dog", "apple", "bear", "Bear"}) b.row({Value::ofText(w), Value::ofText(w)});
    ASSERT_TRUE(b.build(t).ok());
    TableFile f;
    ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
    std::vector<std::string> got;
    f.forEachRecord([&](const RecordView& r, const RecordPos&) {
      got.emplace_back(r.text(0));
      return true;
    });
    // Under "ascii", capitals sort first in byte order. Under ANSIINTL, words sort by letter, and
    // "Bear" comes before "bear" only because case decides last.
    EXPECT_EQ(got, c.order);
    vell::Verification v;
    ASSERT_TRUE(verify(t.dbPath, v).ok());
    EXPECT_EQ(damageOf(v), std::vector<std::string>{});
  }
}

// A rebuild starts from the original header: stamps, times and unknown bytes stay, counters change.
TEST(RoundTrip, OriginalHeaderBytesAreKept) {
  ScratchDir dir;
  BuiltTable first;
  ASSERT_TRUE(TableBuilder(dir.path(), "ORIG")
                  .field(FieldType::kLong, 4, "K")
                  .field(FieldType::kAlpha, 12, "Name")
                  .key(1)
                  .row({Value::ofInteger(1), Value::ofText("one")})
                  .build(first)
                  .ok());
  // Make the original distinctive where a rebuild must not touch it.
  ASSERT_TRUE(setHeaderU8(first.dbPath, 0x2E, 0x77).ok());    // stamp the indexes copy
  ASSERT_TRUE(setHeaderU8(first.dbPath, 0x2B, 0x5A).ok());    // an unknown byte
  ASSERT_TRUE(setHeaderU32(first.dbPath, 0x60, 123456).ok()); // update time
  ASSERT_TRUE(setHeaderU8(first.dbPath, 0x2A, 1).ok());       // "needs a rebuild"
  ASSERT_TRUE(setHeaderU16(first.pxPath, 0x12, 0x4242).ok());
  // Both whole files are read, and their first 0x800 bytes serve as templates for the rebuild.
  const std::vector<std::uint8_t> dbHeader = readAll(first.dbPath), pxHeader = readAll(first.pxPath);

  WriterOptions o;
  o.dbHeader.assign(dbHeader.begin(), dbHeader.begin() + 0x800);
  o.pxHeader.assign(pxHeader.begin(), pxHeader.begin() + 0x800);
  TableStructure s = first.structure;
  // The names are cleared, so the writer must take them from the dbHeader template. The last
  // refused case below shows that without a template this fails.
  for (FieldDef& f : s.fields) f.name.clear();  // as when the names could not be read: the header has them
  // 500 records, against the original's one, so every counter must change.
  ASSERT_TRUE(writeTable(dir.file("REBUILT.DB"), s, o, [](std::uint64_t i, RecordBuilder& r) {
                if (i == 500) return false;
                r.setInteger(0, static_cast<std::int64_t>(i) + 1);
                r.setText(1, "row");
                return true;
              }).ok());
  const std::vector<std::uint8_t> rebuilt = readAll(dir.file("REBUILT.DB"));
  // Only the regenerated counters may differ.
  const std::vector<std::size_t> counters = {0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
                                             0x10, 0x11, 0x2A, 0x3A, 0x3B, 0x49, 0x4A, 0x4B, 0x4C};
  // Every other byte of the first 0x800 must match the stamped original, including the unknown
  // byte and the update time.
  for (std::size_t i = 0; i < 0x800; ++i) {
    if (std::find(counters.begin(), counters.end(), i) != counters.end()) continue;
    EXPECT_EQ(rebuilt[i], dbHeader[i]) << "header byte " << i;
  }
  TableFile f;
  ASSERT_TRUE(TableFile::open(dir.file("REBUILT.DB"), FileKind::kTable, f).ok());
  EXPECT_EQ(f.header().numRecords, 500u);
  EXPECT_EQ(f.header().modifiedFlags2, 0);
  // 0x77 is the value stamped at 0x2E, and it survives the rebuild.
  EXPECT_EQ(f.header().changeCount2, 0x77);
  EXPECT_EQ(f.header().updateTime, 123456u);
  TableFile px;
  ASSERT_TRUE(TableFile::open(dir.file("REBUILT.PX"), FileKind::kPrimaryIndex, px).ok());
  // The index header byte written at 0x12 survives as well.
  EXPECT_EQ(px.header().unknown12, 0x4242);
  vell::Verification v;
  ASSERT_TRUE(verify(dir.file("REBUILT.DB"), v).ok());
  EXPECT_EQ(damageOf(v), std::vector<std::string>{});
}

TEST(RoundTrip, RawRecordsAndRehomedBlobs) {
  ScratchDir dir;
  BuiltTable src;
  ASSERT_TRUE(TableBuilder(dir.path(), "SRC")
                  .field(FieldType::kAlpha, 10, "Name")
                  .field(FieldType::kMemo, 15, "Memo")
                  .row({Value::ofText("a"), Value::ofText(std::string(3000, 'm'))})
                  .row({Value::ofText("b"), Value::ofText("tiny")})
                  .build(src)
                  .ok());
  TableFile f;
  ASSERT_TRUE(TableFile::open(src.dbPath, FileKind::kTable, f).ok());
  MemoFile mb;
  ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), src.mbPath, 0, mb).ok());
  std::unique_ptr<TableWriter> w;
  ASSERT_TRUE(TableWriter::create(dir.file("COPY.DB"), src.structure, {}, w).ok());
  RecordBuilder r(src.structure.fields);
  // A record pointing into the old .MB is refused unless its value comes along.
  EXPECT_EQ(w->addRaw(f.record(1, 0).bytes()).code, Code::kInvalidArgument);
  f.forEachRecord([&](const RecordView& v, const RecordPos&) {
    std::vector<std::uint8_t> value;
    EXPECT_TRUE(MemoFile::fetch(&mb, v.field(1), value, nullptr, Finding{}));
    // The record is copied whole, then the memo field is replaced with the fetched value, so the
    // writer stores that value again in COPY.MB.
    r.setRecordBytes(v.bytes());
    r.setText(1, std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
    EXPECT_TRUE(w->add(r).ok());
    return true;
  });
  ASSERT_TRUE(w->finish().ok());
  vell::Verification v;
  ASSERT_TRUE(verify(dir.file("COPY.DB"), v).ok());
  EXPECT_EQ(damageOf(v), std::vector<std::string>{});
  // One value lives in the new memo file (the other fits its leader), and reads from there whole.
  TableFile copy;
  ASSERT_TRUE(TableFile::open(dir.file("COPY.DB"), FileKind::kTable, copy).ok());
  MemoFile copyMb;
  ASSERT_TRUE(MemoFile::open(px::FileSystem::posix(), dir.file("COPY.MB"), 0, copyMb).ok());
  std::vector<std::string> inMemoFile;
  copy.forEachRecord([&](const RecordView& row, const RecordPos&) {
    const BlobRef b = row.blob(1);
    // Blank values, and values held inside the record, are skipped. Only values stored in the memo
    // file are collected.
    if (b.blank() || b.inRecord()) return true;
    std::vector<std::uint8_t> value;
    EXPECT_TRUE(MemoFile::fetch(&copyMb, row.field(1), value, nullptr, Finding{}));
    inMemoFile.emplace_back(value.begin(), value.end());
    return true;
  });
  EXPECT_EQ(inMemoFile, std::vector<std::string>{std::string(3000, 'm')});
}

TEST(RoundTrip, StructuresThatCannotBeWrittenAreRefused) {
  struct Case { const char* name; TableStructure s; };
  // A valid one-field base that each case changes in one way.
  auto base = [] {
    TableStructure s;
    s.fields = {{FieldType::kLong, 4, "K"}};
    return s;
  };
  // Among the cases: block size 33 exceeds the largest size the other tests write (32), and four
  // 255-byte alpha fields make 1020 bytes, more than the 1024 - 6 a 1 KB block holds. An index on
  // field 3 names a field that does not exist.
  std::vector<Case> cases;
  { auto s = base(); s.fields.clear(); cases.push_back({"no fields", s}); }
  { auto s = base(); s.versionId = 13; cases.push_back({"version 13", s}); }
  { auto s = base(); s.blockSizeKb = 0; cases.push_back({"block size 0", s}); }
  { auto s = base(); s.blockSizeKb = 33; cases.push_back({"block size 33", s}); }
  { auto s = base(); s.fields[0].sizeByte = 5; cases.push_back({"long of 5 bytes", s}); }
  { auto s = base(); s.keyFields = 2; cases.push_back({"more key fields than fields", s}); }
  { auto s = base(); s.fields = {{FieldType::kMemo, 20, "M"}}; s.keyFields = 1; cases.push_back({"blob key", s}); }
  { auto s = base(); s.blockSizeKb = 1; s.fields = {{FieldType::kAlpha, 255, "A"}, {FieldType::kAlpha, 255, "B"}, {FieldType::kAlpha, 255, "C"}, {FieldType::kAlpha, 255, "D"}}; cases.push_back({"record larger than a block", s}); }
  { auto s = base(); s.secondaryIndexes.push_back(IndexSpec::on({3})); cases.push_back({"index on a missing field", s}); }
  { auto s = base(); s.fields[0].name.clear(); cases.push_back({"a field without a name and no header to take it from", s}); }
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TableWriter> w;
    EXPECT_EQ(TableWriter::create(dir.file("BAD.DB"), c.s, {}, w).code, Code::kStructureInvalid);
    // A refused structure must leave no file behind, not even an empty one.
    EXPECT_FALSE(px::FileSystem::posix().fileExists(dir.file("BAD.DB")));
  }
}

}  // namespace
