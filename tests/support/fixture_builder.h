// Test tables built in code, and precise damage to them (target test_support).
//
// Build: describe a structure and records, get real files on disk through the streaming writer,
// in any version 3..7 and block size, keyed or not, with memos, secondary indexes, encrypted.
// Damage: change exactly one thing of a built (or any) table - a header counter, a block link,
// a record, a field, a file's length, the .PX, a memo block - through file_io, decrypting and
// re-encrypting blocks of protected tables so that the damage is what the test says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/format.h"
#include "paradox/record.h"
#include "paradox/status.h"
#include "paradox/table_writer.h"
#include "support/scratch_dir.h"

namespace px::fixtures {

struct BuiltTable {
  std::string dbPath;
  std::string pxPath;               // empty when none
  std::string mbPath;               // empty when none
  std::vector<std::string> xPaths;  // by position in the structure's secondary indexes
  std::vector<std::string> yPaths;
  TableStructure structure;
  std::uint64_t records = 0;
};

// The tests' scratch directories, by the name these tests have always used.
using mervo::test::ScratchDir;

class TableBuilder {
 public:
  // dir: existing directory; name: base name without extension ("ORDERS"); files get upper-case
  // extensions unless lowerCaseExtensions().
  TableBuilder(std::string dir, std::string name);

  TableBuilder& version(std::uint8_t versionId);   // kVersion30 ... kVersion7
  TableBuilder& blockSize(std::uint8_t kb);
  TableBuilder& indexBlockSize(std::uint8_t kb);
  TableBuilder& codePage(std::uint16_t cp);
  TableBuilder& sortOrder(std::uint8_t code, std::string name);
  // size: alpha/bytes length, blob leader + 10 (e.g. 20 for a 10-byte leader), BCD decimals;
  // ignored for fixed-size types.
  TableBuilder& field(FieldType type, unsigned size, std::string name);
  TableBuilder& key(std::uint16_t keyFields);
  TableBuilder& secondaryIndex(IndexSpec indexSpec);
  TableBuilder& encrypt(std::uint32_t key);
  TableBuilder& keyOrder(KeyOrder order);           // default kSort
  TableBuilder& withoutPrimaryIndex();
  TableBuilder& lowerCaseExtensions();
  TableBuilder& structure(const TableStructure& s); // replaces everything set so far
  TableBuilder& options(const WriterOptions& o);

  // Records held in memory until build() (small tables).
  TableBuilder& row(std::vector<Value> values);
  // Records made on the fly (large tables): fill(index, record) for index 0..count-1.
  TableBuilder& rows(std::uint64_t count,
                     std::function<void(std::uint64_t index, RecordBuilder& record)> fill);

  Status build(BuiltTable& out);

 private:
  std::string dir_, name_;
  TableStructure structure_;
  WriterOptions options_;
  bool lowerCase_ = false;
  std::vector<std::vector<Value>> rows_;
  std::uint64_t generatedCount_ = 0;
  std::function<void(std::uint64_t, RecordBuilder&)> fill_;
};

// ---- damage ----
// Every function changes only the bytes it names and reports I/O failures. Block numbers are
// 1-based; record ordinals count records in chain order from 0.

Status setHeaderU8(const std::string& path, std::size_t offset, std::uint8_t value);
Status setHeaderU16(const std::string& path, std::size_t offset, std::uint16_t value);
Status setHeaderU32(const std::string& path, std::size_t offset, std::uint32_t value);
Status patchBytes(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes);

// Edits one block's bytes in the clear (decrypting and re-encrypting when the file is protected).
Status editBlock(const std::string& path, std::uint32_t block,
                 const std::function<void(std::span<std::uint8_t> bytes)>& edit);
Status setBlockLinks(const std::string& path, std::uint32_t block, std::optional<std::uint16_t> next,
                     std::optional<std::uint16_t> prev = std::nullopt);
Status setLastOffset(const std::string& path, std::uint32_t block, std::int16_t lastOffset);
// Exchanges the rows of two blocks, with their row counts; the links stay.
Status swapBlockRows(const std::string& path, std::uint32_t a, std::uint32_t b);
// Takes a block out of the chain (its neighbours are linked to each other; the block itself and
// the header's numRecords are left as they were): the block is then lost.
Status unlinkBlock(const std::string& path, std::uint32_t block);
// Swaps the bytes of two blocks, block headers included (each stays in the clear as its place wants).
Status swapBlocks(const std::string& path, std::uint32_t a, std::uint32_t b);
// Points block `from`'s next link at `to` (a loop when `to` is earlier in the chain).
Status linkBlock(const std::string& path, std::uint32_t from, std::uint16_t to);

// Replaces the bytes of record `ordinal` (whole record, or one field).
Status overwriteRecord(const std::string& path, std::uint64_t ordinal,
                       std::span<const std::uint8_t> bytes);
Status overwriteField(const std::string& path, std::uint64_t ordinal, std::size_t field,
                      std::span<const std::uint8_t> bytes);
// Replaces bytes inside record `ordinal`, starting `offset` bytes into the record.
Status overwriteRecordBytes(const std::string& path, std::uint64_t ordinal, std::size_t offset,
                            std::span<const std::uint8_t> bytes);
// Swaps two records' bytes (out of key order when both are in a keyed table).
Status swapRecords(const std::string& path, std::uint64_t a, std::uint64_t b);
// Copies record `from`'s key fields over record `to`'s (a duplicate key).
Status duplicateKey(const std::string& path, std::uint64_t from, std::uint64_t to);

Status truncateTo(const std::string& path, std::uint64_t size);
Status removeCompanion(const std::string& path);
// Overwrites bytes of the .MB at a file offset, in the clear (re-encrypting the touched 256-byte
// units when `key` is not 0).
Status damageMemo(const std::string& mbPath, std::uint64_t offset,
                  std::span<const std::uint8_t> bytes, std::uint32_t key = 0);

// The file offset and block of a record in chain order (for tests that aim damage).
struct RecordPlace {
  std::uint32_t block = 0;
  std::uint32_t slot = 0;
  std::uint64_t offset = 0;  // file offset of the record's first byte
};
Status locateRecord(const std::string& path, std::uint64_t ordinal, RecordPlace& out);

// Reads a whole file (tests compare bytes).
std::vector<std::uint8_t> readAll(const std::string& path);

}  // namespace px::fixtures
