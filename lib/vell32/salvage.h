// Which records of a damaged table a rebuild keeps, in which order, and which it sets aside.
//
// The table is read tolerantly: the chain first, then every block that is neither in the chain nor
// on the free list (a lost block still holds live records; free blocks hold deleted ones). A block
// of zero bytes holds none. Where a block's own row count says nothing (unreadable, or zeroed), the
// other evidence decides its live rows: the primary index's entry for it, and the header's count
// less what the other blocks hold. A record is set aside when a field holds bytes no writer
// produces, when a blob it points to cannot be read, when no evidence says whether its slot is
// live, when its key repeats an earlier one (key violation), or when it cannot be placed in key
// order. Records the evidence counts that no slot holds are lost, and said so. Verification runs
// the same pass, so its verdict says what the rebuild will do.
//
// Memory: a few bytes per block for the records kept (KeptRecords), one entry per record set
// aside; keys are compared as the blocks come by. A table whose records must be put back in key
// order sorts its keys and the places of its records with an external merge sort (SortSpace):
// memory bounded by a setting, runs in a folder of the table's recovery folder.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "external_sort.h"
#include "sorted_rows.h"
#include "paradox/file_system.h"
#include "paradox/findings.h"
#include "paradox/key_compare.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "table_files.h"
#include "vell32/operations.h"

namespace vell {

struct RecordAt {
  std::uint32_t block = 0;  // 1-based, in the old .DB; kSortedRowsBlock: a row of the sorted rows
  std::uint32_t slot = 0;
};

// The block of kept records that went through a sort carrying them (SortSpace::carryRecords): no
// block of a table has the number 0.
constexpr std::uint32_t kSortedRowsBlock = 0;

// The records kept, in order, as runs of consecutive rows of one block: a sound table takes one
// run per block, however many records it holds.
class KeptRecords {
 public:
  using Run = RowRun;
  // Appends one record, joining the last run when it continues it.
  void add(const RecordAt& at);
  // Appends rows 0 .. rows-1 of a block.
  void addBlock(std::uint32_t block, std::uint32_t rows);
  const std::vector<Run>& runs() const { return runs_; }
  std::uint64_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // One entry per record, for the passes that reorder them (damaged tables only), and back.
  std::vector<RecordAt> list() const;
  void assign(const std::vector<RecordAt>& records);

 private:
  std::vector<Run> runs_;
  std::uint64_t size_ = 0;
};

enum class Fate : std::uint8_t { kKeyViolation, kProblem };

enum class SetAsideReason : std::uint8_t {
  kInvalidValue,     // a field's bytes are no value of its type
  kBadBlob,          // a memo/BLOB value that cannot be read
  kUnreadableBlock,  // the block's row count is unreadable and no evidence says which slots are live
  kCutShort,         // the file ends inside the record
  kCannotPlace,      // from a lost block, where the table's sort order cannot tell its place
  kDuplicateKey,
  kPastRowCount,     // a non-blank slot after a block's rows while the header counts more records
};

struct SetAside {
  RecordAt at;
  Fate fate = Fate::kProblem;
  SetAsideReason reason = SetAsideReason::kInvalidValue;
  int field = -1;                  // the field at fault, when one
  std::vector<std::uint8_t> bytes; // kCutShort only: what the file still holds, zero padded
};

// What the primary index says each data block held: by block number, the rows of the one leaf
// entry naming it, -1 where none or several do. Empty for a table without a readable .PX.
using IndexedRows = std::vector<std::int32_t>;

// The leaf entries of the table's .PX, read only when some block has no row count or the header
// counts more records than the chain holds (none for an unkeyed table). A .PX whose header cannot be parsed gives none; a read that fails is the status.
px::Status readIndexedRows(const TableFiles& table, const px::TableFile& db, IndexedRows& out);

// Where records that must be put back in key order are sorted. Keys that fit memoryBytes are
// sorted in memory; more go through sorted runs in the folder `folder` gives (made on first
// need: a rebuild's own folder, a verification's folder). Without `folder` (a verification that
// writes nothing), repeated keys are found in passes within memoryBytes; a sort whose order is
// needed then stays in memory whatever it takes.
struct SortSpace {
  px::FileSystem* fileSystem = nullptr;
  std::function<px::Status(std::string& folder)> folder;
  std::size_t memoryBytes = ExternalSorter::kDefaultMemoryBytes;
  // The records themselves go through the sort, and come out in a file of the folder (SortedRows),
  // where the rebuild reads them in one pass: for a rebuild, which writes every kept record.
  bool carryRecords = false;
  // Whether kept() must come out in key order. A verification that lists no records needs only to
  // know which records repeat a key: it keeps the others in the table's order, and its memory does
  // not grow with the records re-sorted.
  bool keptInOrder = true;
};

class Salvage {
 public:
  // mb may be null (no .MB beside the table); indexed may be empty. The objects must outlive the
  // Salvage.
  Salvage(const px::TableFile& db, const px::MemoFile* mb, const IndexedRows& indexed = {}, SortSpace sort = {})
      : db_(db), mb_(mb), indexed_(indexed), sort_(std::move(sort)), blobClaims_(mb != nullptr ? mb->size() : 0) {}

  // Classifies every record; adds a finding for each record set aside or lost, and for key-order
  // faults it repairs. Fails only when the sort of records out of order cannot write or read its runs.
  px::Status run(px::Findings& findings, const ProgressFn& progress);

  // Kept records, in the order the rebuilt table gets them; keptRecord() reads one (a row of the
  // table, or of the sorted rows), valid until the next call.
  const KeptRecords& kept() const { return kept_; }
  px::RecordView keptRecord(std::uint32_t block, std::uint32_t slot) const;
  // A read of the sorted rows that failed (keptRecord gave zeros), or success.
  px::Status sortedRowsError() const;
  // Once the kept records are written: the sorted rows' file goes.
  void dropSortedRows();
  const std::vector<SetAside>& setAside() const { return setAside_; }
  // Records the evidence says the table held that no slot still has: cut off by the end of the
  // file, wiped, or counted by the header in blocks that can no longer show them.
  std::uint64_t lost() const { return lost_; }
  // Kept records that were out of key order (the rebuild puts them in place).
  std::uint64_t reordered() const { return reordered_; }
  // Whether kept() is in the table's key order (a keyed table; pairs of keys its sort order cannot
  // tell apart keep the chain's order).
  bool keyOrderChecked() const { return keyOrderChecked_; }
  std::uint32_t maxAutoIncrement() const { return maxAutoInc_; }
  // The header claims records, yet not one block is recognisable as a data block (a valid row
  // count, links inside the file) and not one record could be kept: nothing is left to repair.
  bool nothingRecognisable() const { return nothingRecognisable_; }

  // Whether a keyed table's key order is byte order: no alpha key field, or the "ascii" sort order.
  static bool keyIsByteOrdered(const px::Header& h);

 private:
  bool classify(const px::RecordView& r, const RecordAt& at, std::uint64_t ordinal,
                px::Findings& findings);
  void noteAutoIncrement(const px::RecordView& r, std::size_t field);
  // A record the walk reached: kept (in order, or for placing later) when it is sound.
  void keepIfSound(const RecordAt& at, std::uint64_t ordinal, bool inChain, bool judged, px::Findings& findings);
  // A block whose own row count says nothing: the other evidence decides its live rows. Returns
  // how many it calls live.
  std::uint32_t salvageUncountedBlock(std::uint32_t block, std::uint64_t firstOrdinal, bool inChain,
                                      px::Findings& findings);
  // By block number: the earlier-visited block a block is a byte-for-byte copy of, or 0.
  std::vector<std::uint32_t> copiesAmong(const std::vector<std::uint32_t>& visit) const;
  void noteCopy(std::uint32_t block, std::uint32_t original, px::Findings& findings);
  // The rows that were live in a block without a row count, when the evidence agrees on it.
  std::optional<std::uint32_t> liveRowsOf(std::uint32_t block) const;
  std::uint32_t blankRowsPastIndexCount(std::uint32_t block) const;
  // A kept record against the one kept before it: counts and reports one out of order.
  void noteKeyOrder(std::span<const std::uint8_t> previousKey, std::span<const std::uint8_t> key,
                    const RecordAt& at, std::uint64_t ordinal, px::Findings& findings);
  // Sets aside the rows block n declares past the end of the file (firstOrdinal: its first row's).
  void setAsideCutRows(std::uint32_t n, std::uint64_t firstOrdinal, px::Findings& findings);
  px::Status orderByKey(px::Findings& findings);
  // The kept records through a sort, into key order; those that repeat a key are set aside.
  px::Status sortKept(px::Findings& findings);
  // Only the records that repeat a key are found (through a sort) and set aside; the others stay
  // as they are. Within the sort memory setting whether or not there is a folder for runs.
  px::Status setAsideRepeatedKeys(px::Findings& findings);
  // Where the sort's runs and sorted rows go through, and a sort by the table's collation of entries
  // whose key leads them (with collation prefixes when `prefixed`).
  px::FileSystem& sortFileSystem() const;
  ExternalSorter collationSorter(const std::string& folder, std::size_t entrySize, std::size_t memory,
                                 bool prefixed) const;
  // Entries of `carried` bytes of each kept record and its place, for the records whose key is wanted.
  px::Status addKeptTo(ExternalSorter& sorter, std::size_t carried,
                       const std::function<bool(std::span<const std::uint8_t> key)>& wanted) const;
  void placeLostRows(px::Findings& findings);
  void accountForMissingRows(px::Findings& findings, std::uint64_t accounted);
  void noteDuplicate(const RecordAt& at, px::Findings& findings);
  // 0-based chain-order number of a record of a chain block; all ones for a lost block.
  std::uint64_t ordinalOf(const RecordAt& at) const;

  const px::TableFile& db_;
  const px::MemoFile* mb_;
  const IndexedRows& indexed_;
  SortSpace sort_;
  px::BlobClaims blobClaims_;  // the blobs kept records read, to find one shared by two records
  KeptRecords kept_;
  std::unique_ptr<SortedRows> sortedRows_;  // when the sort carried the records
  std::vector<SetAside> setAside_;
  std::vector<std::uint8_t> blobScratch_;
  std::vector<std::uint16_t> watched_;  // fields classify() looks at, in field order
  std::vector<std::uint64_t> chainStart_;  // per block: ordinal of its first row, if in the chain
  std::vector<RecordAt> lostRows_;  // rows of lost blocks of a table whose key is not byte-ordered
  std::vector<std::uint8_t> previousKey_;  // the key of the record kept last (keyed tables)
  std::optional<std::uint32_t> headerRowsLeft_;  // the header's count less what the counted blocks hold
  std::vector<std::uint32_t> damagedBlocks_;  // wiped or uncounted blocks whose live rows no evidence gives
  bool keyed_ = false;
  std::uint64_t lost_ = 0;
  std::uint64_t reordered_ = 0;
  bool keyOrderChecked_ = false;
  bool byteOrdered_ = false;  // the key orders as its bytes do (keyIsByteOrdered)
  std::optional<px::KeyComparer> keys_;  // the table's key order
  bool nothingRecognisable_ = false;
  std::uint32_t maxAutoInc_ = 0;
};

}  // namespace vell
