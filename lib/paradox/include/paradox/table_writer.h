// Writing a new table: the .DB, and as the structure asks its .PX, .MB and secondary indexes.
//
// Streaming: records are packed into blocks as they come and written out through a large buffer;
// memory does not grow with the number of records, except for what sorting needs (a keyed table
// in KeyOrder::kSort keeps each record's key and position; secondary indexes keep their keys).
// finish() writes the indexes and puts every header in place with its counters right; until it
// returns success the files are incomplete. Files are written where the .DB path says; replacing
// a live table safely (temp names, rename, backup) is the caller's job.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/format.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/secondary_index.h"
#include "paradox/status.h"

namespace px {

struct TableStructure {
  std::vector<FieldDef> fields;
  std::uint16_t keyFields = 0;        // leading fields forming the primary key; 0 = unkeyed
  std::uint8_t versionId = kVersion7; // 3..12 (kVersion30 ... kVersion7)
  std::uint8_t blockSizeKb = 2;       // 1..32
  std::uint8_t indexBlockSizeKb = 0;  // .PX/.Y/.X block size; 0 = same as the table
  std::uint16_t codePage = 1252;      // 4.x+ only
  std::uint8_t sortOrder = 0;         // 0x29
  std::string sortOrderName = "ascii";// 4.x+ only
  std::string tableName;              // stored name; empty = the .DB's file name
  std::vector<IndexSpec> secondaryIndexes;

  // The structure a header describes (fields, key, version, block size, code page, sort order,
  // table name). Secondary indexes are not in the header: the caller adds them.
  static TableStructure fromHeader(const Header& h);
  // kStructureInvalid with `what` naming the first fault (no fields, a bad size, key fields of a
  // blob type, a record larger than a block, a version or block size outside the range ...).
  Status validate() const;
  std::uint32_t recordSize() const;
};

enum class KeyOrder : std::uint8_t {
  kSort,         // the writer sorts records by key; duplicates go to onDuplicateKey
  kSortedInput,  // the caller gives records in key order; add() refuses a key <= the previous
  kAsGiven,      // no order check at all (to build damaged test tables)
};

struct WriterOptions {
  FileSystem* fileSystem = &FileSystem::posix();  // where the files are written
  KeyOrder keyOrder = KeyOrder::kSort;
  // 0 = plain. Otherwise the table is password-protected with this key (as the header stores it):
  // data blocks and the .MB are transformed; index files keep plain blocks and key 0.
  std::uint32_t encryptionKey = 0;
  // Original header bytes to start from (empty = fresh). They must parse and describe the same
  // fields; stamps, version, code page, sort order, names and unknown bytes are kept, counters,
  // links, free list and index root/levels are rewritten. xHeaders/yHeaders go by position in
  // TableStructure::secondaryIndexes (missing entries = fresh).
  std::vector<std::uint8_t> dbHeader, pxHeader, mbHeader;
  std::vector<std::vector<std::uint8_t>> xHeaders, yHeaders;
  bool writePrimaryIndex = true;      // false: a keyed table without .PX (damaged fixtures)
  bool writeSecondaryIndexes = true;
  bool sync = true;                   // fsync every file at finish (the directory is the caller's)
  std::uint32_t updateTime = 0;       // 0x60 of fresh headers; 0 = now
  // kSort: called once for each record whose key equals an earlier record's key (the first one
  // kept), in key order, with its arrival index (0-based, counting every add) and its bytes; the record is not
  // written. Its .MB value, if any, stays in the .MB unreferenced. Without a callback, finish()
  // fails with kKeyViolation at the first duplicate.
  std::function<void(std::uint64_t arrival, std::span<const std::uint8_t> record)> onDuplicateKey;
  // Keep blob descriptors of records given as raw bytes that point into a .MB (for damaged
  // fixtures). Without it such a record is refused: the writer cannot copy a value it has not got.
  bool keepRawBlobDescriptors = false;
};

class TableWriter {
 public:
  ~TableWriter();
  // Creates (replacing) the .DB at dbPath and the companions the structure asks for: "name.PX",
  // "name.MB" (when a blob field exists), "name.Xnn"/".Ynn"/".XGn"/".YGn"; extensions in upper
  // case when dbPath's extension is, else lower case. Nothing is written until the first add().
  static Status create(const std::string& dbPath, const TableStructure& structure,
                       const WriterOptions& options, std::unique_ptr<TableWriter>& out);

  // Adds one record. Blob fields with a payload (RecordBuilder::setText) go to the .MB when they
  // do not fit the leader. kKeyViolation (kSortedInput) for a key not above the previous one: the
  // record is not written and the writer stays usable. kInvalidArgument for a record of another
  // layout. I/O failures are returned as they happen; the writer is unusable after one.
  Status add(const RecordBuilder& record);
  // A record as raw bytes (exactly the record size). Blob fields are taken as they are: in-record
  // values are fine; descriptors into a .MB need keepRawBlobDescriptors.
  Status addRaw(std::span<const std::uint8_t> record);

  // Writes what is left, the indexes and the headers; fsyncs per options. Call once.
  Status finish();
  // Removes every file written so far (after a failure, or to give up).
  void abandon();

  std::uint64_t recordsAdded() const;
  // Paths of the files this writer creates (known after create()).
  const std::vector<std::string>& files() const;

  struct Impl;

 private:
  explicit TableWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Convenience: writes a whole table from a callback that fills each record (return false to end).
Status writeTable(const std::string& dbPath, const TableStructure& structure,
                  const WriterOptions& options,
                  const std::function<bool(std::uint64_t index, RecordBuilder& record)>& next);

}  // namespace px
