// Findings: every anomaly a reader or checker meets, as structured data.
//
// Reading a damaged table is the daily case, so a reader never throws or stops on bad bytes: it
// records a Finding and carries on with what is still usable. A Finding says what kind of fault it
// is, where it is (file, block, byte offset, record, field) and what was expected and found, as
// phrases of a fixed vocabulary with their numbers and names, so that each language renders them
// whole. The table-utility library turns findings into verdicts and messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/finding_phrases.h"

namespace px {

enum class FindingKind : std::uint16_t {
  // ---- any file: header ----
  kFileTooShort = 1,       // shorter than its header, or than a block it must hold
  kNotParadox,             // the bytes are no Paradox header at all
  kFileTypeInvalid,        // 0x04 not what this file's kind allows
  kVersionUnsupported,     // 0x39 outside 3..12
  kBlockSizeInvalid,       // 0x05 not 1..32
  kRecordSizeInvalid,      // 0x00 zero, or larger than a block can hold
  kRecordSizeMismatch,     // 0x00 differs from the sum of the field sizes
  kHeaderSizeInvalid,      // 0x02 smaller than the header's contents or past the end of the file
  kFieldCountInvalid,      // 0x21 zero or too large for the header
  kFieldTypeInvalid,       // a field type code that does not exist
  kFieldSizeInvalid,       // a size byte that the type does not allow
  kKeyFieldsInvalid,       // 0x23 larger than the field count, or a key field of a blob type
  kFieldNamesDamaged,      // names missing, unterminated, or running past the header
  kTableNameDamaged,       // no terminator in the table-name area
  kDataHeaderInvalid,      // 4.x+ data header values that cannot be (0x58/0x5A, offsets past header)
  kSortOrderUnknown,       // sort-order byte/name pair not known (note only)
  kCodePageUnknown,        // code page not one the format documents (note only)
  kRebuildFlagSet,         // 0x14/0x2A/0x4F: the file says it needs a rebuild / index update
  kEncrypted,              // note: the table is password-protected (and was read with its key)
  kEncryptionKeyMissing,   // encrypted, but the header holds no usable key
  kHeaderCounterImplausible,  // another header value outside its plausible range

  // ---- block structure (.DB, .X, and index files) ----
  kFileSizeMismatch,       // size != headerSize + fileBlocks * blockSize (and not a short last block)
  kFileEndsInsideBlock,    // note: the last block is short but its used part is all there
  kBlockCountMismatch,     // 0x0A/0x0C/0x3A disagree with the file or each other
  kFirstBlockInvalid,      // 0x0E zero with records, or past the last block
  kLastBlockMismatch,      // 0x10 is not where the chain ends
  kLinkPastEnd,            // a next/prev link or the free-list head points past the last block
  kChainLoop,              // the chain leads back into itself
  kBlockLinkedTwice,       // a block reached a second time (by the chain or by chain + free list)
  kPrevLinkMismatch,       // a block's prev word is not the block visited before it
  kLastOffsetInvalid,      // lastOffset not -recordSize and not a multiple of recordSize below capacity
  kBlockTruncated,         // the file ends before the used part of a block
  kBlockLost,              // a block neither in the chain nor on the free list
  kFreeListDamaged,        // the free list loops, points past the end, or meets a non-empty block
  kFreeBlocksPresent,      // note: the table has blocks on its free list
  kRecordCountMismatch,    // 0x06 differs from the records found in the chain
  kStaleSlack,             // note: non-zero bytes after the used part of a block
  kBlockWiped,             // a block of the chain, or lost from it, that holds nothing but zero bytes
  kNearBlockLimit,         // note: the file has (nearly) as many blocks as the format can number

  // ---- records and values ----
  kFieldValueInvalid,      // bytes no writer produces for this type (logical 0x42, BCD 0x10 ...)
  kKeyOrder,               // a keyed table's records are not in ascending key order
  kDuplicateKey,           // two records with the same primary key
  kAutoIncBelowValues,     // 0x49 lower than an auto-increment value present in the records
  kRecordsMissing,         // the evidence counts records in a block that no slot of it still holds
  kRowsUndecided,          // a block's slots that no evidence calls records or stale: set aside

  // ---- primary index (.PX) and secondary-index trees (.Y) ----
  kIndexMissing,           // a keyed table without its .PX
  kIndexUnreadable,        // the index file cannot be read or its header is no index header
  kIndexMismatchesTable,   // key fields / record size / key count disagree with the table
  kIndexTreeDamaged,       // a child link past the end, a loop, a level that does not add up
  kIndexEntryCountMismatch,// entries found != 0x06, or a level's counts do not sum
  kIndexCoverage,          // leaf entries do not cover each non-empty data block once, in order
  kIndexKeyMismatch,       // an entry key is not the first key of its child
  kIndexCountMismatch,     // an entry count is not the rows of its child
  kIndexOrder,             // entry keys not ascending
  kIndexStale,             // a non-maintained secondary index that does not match the data (note)

  // ---- secondary indexes (.X) ----
  kSecondaryIndexUnreadable,
  kSecondaryIndexMismatch,   // .X rows do not match the table's rows one to one
  kSecondaryIndexOrder,      // .X rows not in key order
  kSecondaryIndexStamp,      // .X 0x2E differs from the table's (note)

  // ---- memo / BLOB file (.MB) ----
  kMemoFileMissing,        // blob fields point into a .MB that is not there
  kMemoHeaderDamaged,      // block 0 is no MB header
  kMemoBlockDamaged,       // a block type / unit count that cannot be; a scan that runs off the end
  kBlobPointerInvalid,     // descriptor offset not a multiple of 4096, past the end, or at a header
  kBlobSlotInvalid,        // slot index > 63, or an unused / deleted slot, or data outside the block
  kBlobLengthMismatch,     // MB length differs from the descriptor's
  kBlobModMismatch,        // modification numbers differ (note)
  kBlobLeaderMismatch,     // the in-record leader is not the start of the value
  kBlobOverlap,            // two records point at the same blob

  // ---- the cap ----
  kMoreFindings,           // "and N more": the list was cut at its cap; `found` holds N

  // ---- who else uses the table (notes, found by the table-utility library) ----
  kTableInUse,             // the application or another process had the table while it was checked
  kStaleLockFiles,         // the engine's lock files are there, but nobody holds them (a crash's)

  // ---- structure recovery ----
  kStructureFromTemplate,  // note: the rows were read with another table's field definitions
  kStructureFromFamily,    // note: the rows were read with field definitions the table's other files hold
  kStructureNotRecovered,  // the field descriptions are damaged and the table's other files do not give them
};

// Whether a finding is damage or only worth knowing. Notes describe things that real, healthy
// tables have (free blocks, stale bytes after the used part of a block, a short last block).
enum class Severity : std::uint8_t { kNote, kDamage };

// A short English name of the kind ("chain loop"): the kind's stable key, and its English text.
std::string_view kindName(FindingKind kind);
Severity defaultSeverity(FindingKind kind);

enum class Phrase : std::uint16_t {
  kNone = 0,
#define PX_PHRASE_ENUM(name, text) k##name,
  PX_FINDING_PHRASES(PX_PHRASE_ENUM)
#undef PX_PHRASE_ENUM
};

// The phrase's English template (empty for kNone), and its stable key ("block-within").
std::string_view phraseTemplate(Phrase phrase);
std::string phraseKey(Phrase phrase);
// Which of a, b, c the template uses: bit 0 a, bit 1 b, bit 2 c.
unsigned phraseNumbers(Phrase phrase);

// The phrase that names a field type (for {type}), and the one for a value's flaw.
enum class ValueIssue : std::uint8_t;
Phrase typePhrase(std::int64_t typeCode);
Phrase issuePhrase(ValueIssue issue);

// One part of a finding: a phrase with its numbers and name. `name` holds only true names (a field,
// a file, a sort order, a message of the system), never words a reader would want translated.
struct FindingValue {
  Phrase phrase = Phrase::kNone;
  std::int64_t a = 0, b = 0, c = 0;
  std::string name;

  bool empty() const { return phrase == Phrase::kNone; }
  bool operator==(const FindingValue&) const = default;
};

FindingValue say(Phrase phrase, std::int64_t a = 0, std::int64_t b = 0, std::int64_t c = 0);
FindingValue sayNamed(Phrase phrase, std::string name, std::int64_t a = 0, std::int64_t b = 0);
inline FindingValue number(std::int64_t n) { return say(Phrase::kNumber, n); }

// The words of one language for findings: the text of each kind and the template of each phrase.
class FindingWords {
 public:
  virtual ~FindingWords() = default;
  virtual std::string_view kind(FindingKind kind) const = 0;
  virtual std::string_view phrase(Phrase phrase) const = 0;
};

// The English words: kindName and phraseTemplate.
const FindingWords& englishWords();

inline constexpr std::uint64_t kNoOffset = ~std::uint64_t{0};

struct Finding {
  FindingKind kind = FindingKind::kHeaderCounterImplausible;
  Severity severity = Severity::kDamage;
  std::string file;                 // base name of the file ("ORDERS.DB"); empty when not known
  std::uint32_t block = 0;          // 1-based block number; 0 = not about one block
  std::uint64_t offset = kNoOffset; // byte offset in the file; kNoOffset = none
  std::int64_t record = -1;         // 0-based record number in chain order; -1 = none
  int field = -1;                   // 0-based field number; -1 = none
  FindingValue expected;            // "a block within 1 .. 4"
  FindingValue found;               // "42405"
  FindingValue detail;              // optional: what explains or follows from it

  // "ORDERS.DB: block 12: record 3: field 2: last block mismatch, expected ..., found ..."
  std::string message() const;
};

// A finding's value, in the given words.
std::string render(const FindingValue& value, const FindingWords& words);

// A finding as one line in the given words. fieldName (when not empty) is written beside the field
// number; withFile puts the file's name first.
std::string describe(const Finding& finding, const FindingWords& words, std::string_view fieldName = {},
                     bool withFile = true);

// Collects findings up to a cap. Past the cap it only counts; finish() (or list()) then adds one
// kMoreFindings entry whose `found` is the number left out, so memory never grows with the damage.
class Findings {
 public:
  explicit Findings(std::size_t cap = 1000) : cap_(cap == 0 ? 1 : cap) {}

  void add(Finding f);
  // Convenience: adds a finding of this kind with the default severity and returns it, so the
  // caller can set block, offset, record and field (the reference is valid until the next add).
  Finding& add(FindingKind kind, std::string file, FindingValue expected, FindingValue found);

  // Adds every finding of `other` (and counts those it left out), as if added here.
  void addAll(const Findings& other);

  // Every finding kept, plus the "and N more" entry when some were left out.
  const std::vector<Finding>& list();
  std::size_t total() const;  // every finding added, including those left out
  std::size_t dropped() const { return dropped_; }
  bool empty() const { return total() == 0; }
  bool has(FindingKind kind) const;           // among the kept ones
  std::size_t count(FindingKind kind) const;  // among the kept ones
  bool anyDamage() const;                     // a kept kDamage finding, or any dropped one

 private:
  Finding* store(Finding f);  // where it was kept, or nullptr when left out

  std::size_t cap_;
  std::vector<Finding> kept_;
  std::size_t dropped_ = 0;
  bool droppedDamage_ = false;
  // Once full, no kept finding at or past this index is a note (but the one add() returned last,
  // which its caller may still change): damage that pushes a note out looks below it only, so a
  // table with a million faults costs a look at each kept finding about once.
  std::size_t notesBelow_ = SIZE_MAX;
  bool moreAdded_ = false;
  Finding scratch_;  // target of add() past the cap
};

}  // namespace px
