// Precise damage from the fixture builder gives the finding kind it should, and nothing crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "paradox/header.h"
#include "paradox/table_file.h"
#include "test_support.h"

namespace {

using namespace px;
using namespace px::fixtures;
using pxtest::damageOf;
using pxtest::hasKind;
using pxtest::verify;
using Bytes = std::vector<std::uint8_t>;

// A record is 4 + 20 + 1 + 20 + 4 = 49 bytes, so 20 rows take 980 bytes of a 1 KB block. Several
// cases below lean on these 5 blocks: 9 file blocks, first block 77 and a link to 999 all lie past
// the end.
constexpr std::uint64_t kRecords = 100;  // 20 to a 1 KB block: 5 blocks

// ORDERS: keyed on Id, an alpha with a secondary index, a logical, a memo, an auto-increment.
BuiltTable buildOrders(const std::string& dir, std::uint32_t key = 0) {
  // With the default key of 0 the table is built as it is for the other tests; only
  // EncryptedTableDamageIsSeenThroughTheKey passes a key of its own.
  BuiltTable t;
  TableBuilder b(dir, "ORDERS");
  // key(1) keys the table on its first field, Id. The secondary index is on field 1, Name.
  b.version(kVersion7)
      .blockSize(1)
      .field(FieldType::kLong, 4, "Id")
      .field(FieldType::kAlpha, 20, "Name")
      .field(FieldType::kLogical, 1, "Paid")
      .field(FieldType::kMemo, 20, "Note")
      .field(FieldType::kAutoInc, 4, "Seq")
      .key(1)
      .secondaryIndex(IndexSpec::on({1}))
      .encrypt(key)
      .rows(kRecords, [](std::uint64_t i, RecordBuilder& r) {
        // Ids are ten times the record number, so they rise in file order. Block 3 then holds
        // records 40 to 59, with Ids 400 to 590, as LostBlockRecordsStayReachable checks.
        r.setInteger(0, static_cast<std::int64_t>(i * 10));
        r.setText(1, "Customer " + std::to_string(i));
        r.setLogical(2, i % 2 == 0);
        // Memos cycle in threes: a 3000-byte value when i % 3 is 0, a short one when it is 1, and
        // blank when it is 2. The memo cases below pick records 0 and 1 for these two kinds.
        if (i % 3 == 0) r.setText(3, std::string(3000, static_cast<char>('a' + i % 26)));
        if (i % 3 == 1) r.setText(3, "short memo number " + std::to_string(i));
        // Seq runs from 1 to 100, so a header counter of 5 in "auto-increment counter too low" is
        // below every stored value but the first four.
        r.setInteger(4, static_cast<std::int64_t>(i + 1));
      });
  // EXPECT rather than ASSERT because gtest's ASSERT macros return from the function, which a
  // function returning BuiltTable cannot do; a failed build still returns the partly filled table.
  const Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  return t;
}

// Opens the table afresh and reads the descriptor of the memo field (field 3) of the record at
// that block and slot. The memo cases use it to find where a value sits in the .MB.
BlobDescriptor descriptorOf(const std::string& db, std::uint32_t block, std::uint32_t slot) {
  TableFile f;
  EXPECT_TRUE(TableFile::open(db, FileKind::kTable, f).ok());
  return f.record(block, slot).blob(3).descriptor;
}

// The first byte of field `field` of every record set to `byte`, in one write (an unprotected table).
Status damageEveryRecord(const std::string& db, std::size_t field, std::uint8_t byte) {
  // The table is opened only to learn the layout and where each record sits. The patching is done
  // on a raw copy of the file's bytes, which is why a protected table would not be damaged as
  // meant.
  TableFile f;
  if (Status s = TableFile::open(db, FileKind::kTable, f); !s.ok()) return s;
  Bytes bytes = readAll(db);
  const std::size_t at = f.layout().slots()[field].offset;
  f.forEachRecord([&](const RecordView&, const RecordPos& p) {
    // Offset of the field's first byte: the block's offset, its header, the slot times the record
    // size, then the field's offset within the record.
    bytes[f.header().blockOffset(p.block) + kBlockHeaderSize + std::uint64_t{p.slot} * f.layout().recordSize() + at] = byte;
    return true;
  });
  // The opened table is dropped before the whole file is replaced with the patched bytes.
  f = TableFile();
  return writeFile(px::FileSystem::posix(), db, bytes, CreateMode::kReplace, false);
}

// One damage: a name for the trace, a change made to a freshly built ORDERS table, and the finding
// kind the verifier must report for it.
struct DamageCase {
  const char* name;
  std::function<Status(const BuiltTable&)> damage;
  FindingKind expected;
};

// A byte left behind after the last row of the chain's last block (where deleting leaves them).
Status leaveStaleByte(const BuiltTable& t) {
  // Finds the first byte after the readable rows of the chain's last block. It writes 0x5A there,
  // or fails with kInvalidArgument if the rows reach the end of the bytes present.
  TableFile f;
  if (Status s = TableFile::open(t.dbPath, FileKind::kTable, f); !s.ok()) return s;
  const std::uint32_t last = f.chain().back();
  // With 100 records the last block is full, yet 20 rows of 49 bytes plus the block header still
  // leave room in 1024 bytes, so the write lands in slack.
  const std::size_t used = kBlockHeaderSize + std::size_t{f.block(last).readableRecords} * f.layout().recordSize();
  if (used >= f.block(last).bytesPresent) return Status::failure(Code::kInvalidArgument, t.dbPath, "last block is full");
  return editBlock(t.dbPath, last, [used](std::span<std::uint8_t> b) { b[used] = 0x5A; });
}

// Each case changes one thing. Header words are set by offset, for example 170 records against
// 100, or a last block of 3 when the chain ends at 5. Blocks, links and file length are changed
// through the builder's helpers. The cut at 0x800 + 2 * 1024 + 300 falls 300 bytes into block 3,
// and a last offset of 5 is no multiple of the 49-byte record.
const DamageCase kCases[] = {
    {"record count raised", [](const BuiltTable& t) { return setHeaderU32(t.dbPath, 0x06, 170); },
     FindingKind::kRecordCountMismatch},
    {"stale bytes after the rows of a block", leaveStaleByte, FindingKind::kStaleSlack},
    {"file blocks past the file", [](const BuiltTable& t) { return setHeaderU16(t.dbPath, 0x0C, 9); },
     FindingKind::kFileSizeMismatch},
    {"last block not the chain's tail", [](const BuiltTable& t) { return setHeaderU16(t.dbPath, 0x10, 3); },
     FindingKind::kLastBlockMismatch},
    {"first block past the end", [](const BuiltTable& t) { return setHeaderU16(t.dbPath, 0x0E, 77); },
     FindingKind::kFirstBlockInvalid},
    {"next link past the end", [](const BuiltTable& t) { return setBlockLinks(t.dbPath, 2, 999); },
     FindingKind::kLinkPastEnd},
    {"chain loops back", [](const BuiltTable& t) { return linkBlock(t.dbPath, 4, 2); }, FindingKind::kChainLoop},
    {"prev link wrong", [](const BuiltTable& t) { return setBlockLinks(t.dbPath, 3, std::nullopt, 1); },
     FindingKind::kPrevLinkMismatch},
    {"last offset not a record multiple", [](const BuiltTable& t) { return setLastOffset(t.dbPath, 2, 5); },
     FindingKind::kLastOffsetInvalid},
    {"last offset past capacity", [](const BuiltTable& t) { return setLastOffset(t.dbPath, 2, 32000); },
     FindingKind::kLastOffsetInvalid},
    {"block lost from the chain", [](const BuiltTable& t) { return unlinkBlock(t.dbPath, 3); }, FindingKind::kBlockLost},
    {"file cut inside a block", [](const BuiltTable& t) { return truncateTo(t.dbPath, 0x800 + 2 * 1024 + 300); },
     FindingKind::kBlockTruncated},
    {"logical byte damaged", [](const BuiltTable& t) { return overwriteField(t.dbPath, 7, 2, Bytes{0x42}); },
     FindingKind::kFieldValueInvalid},
    {"records out of key order", [](const BuiltTable& t) { return swapRecords(t.dbPath, 3, 30); }, FindingKind::kKeyOrder},
    {"duplicate key", [](const BuiltTable& t) { return duplicateKey(t.dbPath, 40, 41); }, FindingKind::kDuplicateKey},
    {"auto-increment counter too low", [](const BuiltTable& t) { return setHeaderU32(t.dbPath, 0x49, 5); },
     FindingKind::kAutoIncBelowValues},
    {"record size damaged", [](const BuiltTable& t) { return setHeaderU16(t.dbPath, 0x00, 48); },
     FindingKind::kRecordSizeMismatch},
    {"free list into the chain", [](const BuiltTable& t) { return setHeaderU16(t.dbPath, 0x4D, 2); },
     FindingKind::kBlockLinkedTwice},
    {"free list past the end", [](const BuiltTable& t) { return setHeaderU16(t.dbPath, 0x4D, 40); },
     FindingKind::kFreeListDamaged},
    {"rebuild flag set", [](const BuiltTable& t) { return setHeaderU8(t.dbPath, 0x2A, 1); }, FindingKind::kRebuildFlagSet},
    {"primary index removed", [](const BuiltTable& t) { return removeCompanion(t.pxPath); }, FindingKind::kIndexMissing},
    {"index entry total wrong", [](const BuiltTable& t) { return setHeaderU32(t.pxPath, 0x06, 9); },
     FindingKind::kIndexEntryCountMismatch},
    {"index leaf count wrong",
     [](const BuiltTable& t) {
       // Leaf entry 0 of the root block: key (4), child (2), count (2).
       const Bytes count = {0x80, 0x03};
       // 0x800 for the index header, 6 for the block header, then 4 + 2 into entry 0. The bytes
       // 0x80 0x03 store the count 3, while that leaf's block holds 20 rows.
       return patchBytes(t.pxPath, 0x800 + 6 + 4 + 2, count);
     },
     FindingKind::kIndexCountMismatch},
    {"index leaf points elsewhere",
     [](const BuiltTable& t) { return patchBytes(t.pxPath, 0x800 + 6 + 10 + 4, Bytes{0x80, 0x04}); },
     FindingKind::kIndexCoverage},
    {"index key damaged", [](const BuiltTable& t) { return patchBytes(t.pxPath, 0x800 + 6 + 10, Bytes{0x80, 0x00, 0x00, 0xC9}); },
     FindingKind::kIndexKeyMismatch},
    {"index root past the end", [](const BuiltTable& t) { return setHeaderU16(t.pxPath, 0x1E, 50); },
     FindingKind::kIndexTreeDamaged},
    {"memo file removed", [](const BuiltTable& t) { return removeCompanion(t.mbPath); }, FindingKind::kMemoFileMissing},
    {"memo block type damaged",
     [](const BuiltTable& t) {
       // Block 1, slot 0 is record 0, whose memo is the 3000-byte value. Its first byte at the
       // descriptor's offset is overwritten with 0x07.
       const BlobDescriptor d = descriptorOf(t.dbPath, 1, 0);  // record 0: a 3000-byte value
       return damageMemo(t.mbPath, d.offset, Bytes{0x07});
     },
     FindingKind::kMemoBlockDamaged},
    {"memo slot deleted",
     [](const BuiltTable& t) {
       // Past the 12 bytes at the start of the memo block, each slot takes 5 bytes, and byte 4 of
       // this record's slot is cleared. For slot 2 that is 12 + 10 + 4 = 26 bytes in.
       const BlobDescriptor d = descriptorOf(t.dbPath, 1, 1);  // record 1: a slot in a type-3 block
       return damageMemo(t.mbPath, d.offset + 12 + 5u * d.slot + 4, Bytes{0x00});
     },
     FindingKind::kBlobSlotInvalid},
    {"blob length in the record wrong",
     [](const BuiltTable& t) {
       // Field 3 is 10 bytes of leader then the descriptor; its length word is at +14.
       Bytes desc(4);
       // The memo field starts at 4 + 20 + 1 = 25 bytes into record 0. Its length word at +14 then
       // sits at byte 39, and it is set to 2999 against the stored 3000.
       putLe32(desc.data(), 2999);
       return overwriteRecordBytes(t.dbPath, 0, 4 + 20 + 1 + 10 + 4, desc);
     },
     FindingKind::kBlobLengthMismatch},
    // The record's value screen refuses the descriptor before the memo file is asked for the
    // blob: an invalid value (its record set aside), not a pointer the .MB does not hold.
    {"blob pointer off the block grid",
     [](const BuiltTable& t) { return overwriteRecordBytes(t.dbPath, 0, 4 + 20 + 1 + 10, Bytes{0xFF, 0x18, 0x00, 0x00}); },
     FindingKind::kFieldValueInvalid},
    {"blob pointer past the memo file",
     [](const BuiltTable& t) { return overwriteRecordBytes(t.dbPath, 0, 4 + 20 + 1 + 10, Bytes{0xFF, 0x00, 0x00, 0x10}); },
     FindingKind::kBlobPointerInvalid},
    {"leader no longer the value's start",
     [](const BuiltTable& t) { return overwriteRecordBytes(t.dbPath, 1, 4 + 20 + 1, Bytes{'X'}); },
     FindingKind::kBlobLeaderMismatch},
    {"two records share a blob",
     [](const BuiltTable& t) {
       TableFile f;
       if (Status s = TableFile::open(t.dbPath, FileKind::kTable, f); !s.ok()) return s;
       // Record 0's whole memo field, descriptor included, is copied over record 3's. Record 3 had
       // its own 3000-byte value, so two records now point at one blob.
       const auto field = f.record(1, 0).field(3);
       const Bytes copy(field.begin(), field.end());
       // The table is released before overwriteField rewrites the file.
       f = TableFile();
       return overwriteField(t.dbPath, 3, 3, copy);
     },
     FindingKind::kBlobOverlap},
    {"secondary index row damaged",
     [](const BuiltTable& t) { return overwriteRecord(t.xPaths.at(0), 0, Bytes{'Z', 'Z'}); },
     FindingKind::kSecondaryIndexMismatch},
    {"secondary index rows out of order", [](const BuiltTable& t) { return swapRecords(t.xPaths.at(0), 0, 50); },
     FindingKind::kSecondaryIndexOrder},
    {"secondary tree removed", [](const BuiltTable& t) { return removeCompanion(t.yPaths.at(0)); },
     FindingKind::kSecondaryIndexUnreadable},
};

}  // namespace

namespace {

// The baseline the damage tests are measured against: no damage findings, level OK, all 100
// records counted, and 5 physical blocks.
TEST(Damage, HealthyFixtureHasNoDamage) {
  ScratchDir dir;
  const BuiltTable t = buildOrders(dir.path());
  vell::Verification v;
  ASSERT_TRUE(verify(t.dbPath, v).ok());
  EXPECT_EQ(damageOf(v), std::vector<std::string>{});
  EXPECT_EQ(v.level, vell::kLevelOk);
  EXPECT_EQ(v.records, kRecords);
  TableFile f;
  ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
  EXPECT_EQ(f.physicalBlocks(), 5u);
}

TEST(Damage, EachDamageGivesItsFinding) {
  for (const DamageCase& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const BuiltTable t = buildOrders(dir.path());
    // Each case gets its own folder and table, so no damage carries over into the next case.
    const Status s = c.damage(t);
    ASSERT_TRUE(s.ok()) << s.message();
    // The bytes are taken after the damage and before verifying, so the last check shows verify
    // left the file as it found it.
    const Bytes before = readAll(t.dbPath);
    vell::Verification v;
    ASSERT_TRUE(verify(t.dbPath, v).ok());
    EXPECT_TRUE(hasKind(v, c.expected)) << "found instead: " << ::testing::PrintToString(damageOf(v));
    // Only kinds whose default severity is damage must raise the level to repairable or above; the
    // other kinds are checked just for being present.
    if (defaultSeverity(c.expected) == Severity::kDamage) {
      EXPECT_GE(v.level, vell::kLevelRepairable);
    }
    EXPECT_EQ(readAll(t.dbPath), before);  // verification never writes
  }
}

// The same damage through the block transform of a protected table.
TEST(Damage, EncryptedTableDamageIsSeenThroughTheKey) {
  ScratchDir dir;
  const BuiltTable t = buildOrders(dir.path(), 0x5EC12E7);
  vell::Verification healthy;
  ASSERT_TRUE(verify(t.dbPath, healthy).ok());
  EXPECT_EQ(damageOf(healthy), std::vector<std::string>{});
  // Both helpers work on the protected file, and the verifier still sees a lost block and a bad
  // logical byte (0x13 in record 50), along with a finding that the table is encrypted.
  ASSERT_TRUE(unlinkBlock(t.dbPath, 2).ok());
  ASSERT_TRUE(overwriteField(t.dbPath, 50, 2, Bytes{0x13}).ok());
  vell::Verification v;
  ASSERT_TRUE(verify(t.dbPath, v).ok());
  EXPECT_TRUE(hasKind(v, FindingKind::kBlockLost));
  EXPECT_TRUE(hasKind(v, FindingKind::kFieldValueInvalid));
  EXPECT_TRUE(hasKind(v, FindingKind::kEncrypted));
}

TEST(Damage, LostBlockRecordsStayReachable) {
  ScratchDir dir;
  const BuiltTable t = buildOrders(dir.path());
  // Unlinking block 3 leaves 80 records reachable through the chain. The block is still classed as
  // lost with its 20 readable rows, so its records can still be walked block by block.
  ASSERT_TRUE(unlinkBlock(t.dbPath, 3).ok());
  TableFile f;
  ASSERT_TRUE(TableFile::open(t.dbPath, FileKind::kTable, f).ok());
  EXPECT_EQ(f.chain(), (std::vector<std::uint32_t>{1, 2, 4, 5}));
  EXPECT_EQ(f.block(3).role, BlockRole::kLost);
  EXPECT_EQ(f.block(3).readableRecords, 20u);
  std::vector<std::int64_t> ids;
  f.forEachRecordInBlock(3, [&](const RecordView& r, const RecordPos&) {
    ids.push_back(*r.integer(0));
    return true;
  });
  EXPECT_EQ(ids.front(), 400);
  EXPECT_EQ(ids.back(), 590);
  EXPECT_EQ(f.chainRecords(), 80u);
}

// More findings than the verifier keeps: the list ends in one "and N more" that counts the rest.
TEST(Damage, FindingsAreCappedWithACount) {
  ScratchDir dir;
  // 10100 records, each with a damaged logical byte, give 100 more field findings than are kept.
  constexpr std::uint64_t kDamagedRecords = 10100;  // the verifier keeps 10000 of a kind of check
  BuiltTable t;
  ASSERT_TRUE(TableBuilder(dir.path(), "FLAGS")
                  .field(FieldType::kLong, 4, "Id")
                  .field(FieldType::kLogical, 1, "Flag")
                  .rows(kDamagedRecords,
                        [](std::uint64_t i, RecordBuilder& r) {
                          r.setInteger(0, static_cast<std::int64_t>(i));
                          r.setLogical(1, i % 2 == 0);
                        })
                  .build(t)
                  .ok());
  // 0x55 is written into every record's Flag byte in one rewrite of the file.
  ASSERT_TRUE(damageEveryRecord(t.dbPath, 1, 0x55).ok());
  vell::Verification v;
  ASSERT_TRUE(verify(t.dbPath, v).ok());
  std::uint64_t kept = 0;
  std::vector<const Finding*> more;
  for (const vell::LevelledFinding& f : v.findings) {
    if (f.finding.kind == FindingKind::kFieldValueInvalid) ++kept;
    if (f.finding.kind == FindingKind::kMoreFindings) more.push_back(&f.finding);
  }
  EXPECT_EQ(kept, 10000u);
  ASSERT_EQ(more.size(), 1u);
  EXPECT_EQ(more[0]->found.phrase, Phrase::kNumber);
  // The single "more" finding carries the number of findings not kept, here 100, so it and the
  // kept ones add up to every damaged record.
  EXPECT_EQ(static_cast<std::uint64_t>(more[0]->found.a) + kept, kDamagedRecords);
  EXPECT_EQ(v.findings.back().finding.kind, FindingKind::kMoreFindings);
  EXPECT_GE(v.level, vell::kLevelRepairable);
}

TEST(Damage, FindingsNameTheirPlace) {
  ScratchDir dir;
  const BuiltTable t = buildOrders(dir.path());
  // Record 25 is the sixth row of block 2, which holds records 20 to 39.
  ASSERT_TRUE(overwriteField(t.dbPath, 25, 2, Bytes{0x42}).ok());
  vell::Verification v;
  ASSERT_TRUE(verify(t.dbPath, v).ok());
  const Finding* found = nullptr;
  for (const vell::LevelledFinding& f : v.findings)
    if (f.finding.kind == FindingKind::kFieldValueInvalid) found = &f.finding;
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->file, "ORDERS.DB");
  EXPECT_EQ(found->block, 2u);
  // The finding stores the record and field from zero, while its message counts from one: record
  // 26, field 3.
  EXPECT_EQ(found->record, 25);
  EXPECT_EQ(found->field, 2);
  EXPECT_THAT(found->message(), ::testing::HasSubstr("ORDERS.DB: block 2"));
  EXPECT_THAT(found->message(), ::testing::HasSubstr("record 26: field 3"));
}

}  // namespace

