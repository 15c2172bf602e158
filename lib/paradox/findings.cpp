#include "paradox/findings.h"

#include <algorithm>

namespace px {

std::string_view kindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kFileTooShort: return "file too short";
    case FindingKind::kNotParadox: return "not a Paradox file";
    case FindingKind::kFileTypeInvalid: return "file type invalid";
    case FindingKind::kVersionUnsupported: return "version unsupported";
    case FindingKind::kBlockSizeInvalid: return "block size invalid";
    case FindingKind::kRecordSizeInvalid: return "record size invalid";
    case FindingKind::kRecordSizeMismatch: return "record size mismatch";
    case FindingKind::kHeaderSizeInvalid: return "header size invalid";
    case FindingKind::kFieldCountInvalid: return "field count invalid";
    case FindingKind::kFieldTypeInvalid: return "field type invalid";
    case FindingKind::kFieldSizeInvalid: return "field size invalid";
    case FindingKind::kKeyFieldsInvalid: return "key field count invalid";
    case FindingKind::kFieldNamesDamaged: return "field names damaged";
    case FindingKind::kTableNameDamaged: return "table name damaged";
    case FindingKind::kDataHeaderInvalid: return "data header invalid";
    case FindingKind::kSortOrderUnknown: return "sort order unknown";
    case FindingKind::kCodePageUnknown: return "code page unknown";
    case FindingKind::kRebuildFlagSet: return "rebuild flag set";
    case FindingKind::kEncrypted: return "password protected";
    case FindingKind::kEncryptionKeyMissing: return "encryption key missing";
    case FindingKind::kHeaderCounterImplausible: return "header value implausible";
    case FindingKind::kFileSizeMismatch: return "file size mismatch";
    case FindingKind::kFileEndsInsideBlock: return "file ends inside its last block";
    case FindingKind::kBlockCountMismatch: return "block count mismatch";
    case FindingKind::kFirstBlockInvalid: return "first block invalid";
    case FindingKind::kLastBlockMismatch: return "last block mismatch";
    case FindingKind::kLinkPastEnd: return "link past the last block";
    case FindingKind::kChainLoop: return "chain loop";
    case FindingKind::kBlockLinkedTwice: return "block linked twice";
    case FindingKind::kPrevLinkMismatch: return "previous-block link mismatch";
    case FindingKind::kLastOffsetInvalid: return "last-record offset invalid";
    case FindingKind::kBlockTruncated: return "block truncated";
    case FindingKind::kBlockLost: return "block lost from the chain";
    case FindingKind::kFreeListDamaged: return "free list damaged";
    case FindingKind::kFreeBlocksPresent: return "free blocks present";
    case FindingKind::kRecordCountMismatch: return "record count mismatch";
    case FindingKind::kStaleSlack: return "stale bytes after the used part of blocks";
    case FindingKind::kBlockWiped: return "block wiped";
    case FindingKind::kNearBlockLimit: return "near the format's block limit";
    case FindingKind::kFieldValueInvalid: return "field value invalid";
    case FindingKind::kKeyOrder: return "records out of key order";
    case FindingKind::kDuplicateKey: return "duplicate key";
    case FindingKind::kAutoIncBelowValues: return "auto-increment counter below values";
    case FindingKind::kRecordsMissing: return "records missing";
    case FindingKind::kRowsUndecided: return "rows set aside: live or stale cannot be told";
    case FindingKind::kIndexMissing: return "primary index missing";
    case FindingKind::kIndexUnreadable: return "index unreadable";
    case FindingKind::kIndexMismatchesTable: return "index does not match the table";
    case FindingKind::kIndexTreeDamaged: return "index tree damaged";
    case FindingKind::kIndexEntryCountMismatch: return "index entry count mismatch";
    case FindingKind::kIndexCoverage: return "index does not cover the data blocks";
    case FindingKind::kIndexKeyMismatch: return "index key mismatch";
    case FindingKind::kIndexCountMismatch: return "index count mismatch";
    case FindingKind::kIndexOrder: return "index keys out of order";
    case FindingKind::kIndexStale: return "index out of date";
    case FindingKind::kSecondaryIndexUnreadable: return "secondary index unreadable";
    case FindingKind::kSecondaryIndexMismatch: return "secondary index does not match the table";
    case FindingKind::kSecondaryIndexOrder: return "secondary index out of order";
    case FindingKind::kSecondaryIndexStamp: return "secondary index stamp differs";
    case FindingKind::kMemoFileMissing: return "memo file missing";
    case FindingKind::kMemoHeaderDamaged: return "memo file header damaged";
    case FindingKind::kMemoBlockDamaged: return "memo block damaged";
    case FindingKind::kBlobPointerInvalid: return "blob pointer invalid";
    case FindingKind::kBlobSlotInvalid: return "blob slot invalid";
    case FindingKind::kBlobLengthMismatch: return "blob length mismatch";
    case FindingKind::kBlobModMismatch: return "blob modification number mismatch";
    case FindingKind::kBlobLeaderMismatch: return "blob leader mismatch";
    case FindingKind::kBlobOverlap: return "blob shared by two records";
    case FindingKind::kMoreFindings: return "more findings";
    case FindingKind::kTableInUse: return "table in use";
    case FindingKind::kStaleLockFiles: return "stale lock files";
  }
  return "unknown finding";
}

Severity defaultSeverity(FindingKind kind) {
  switch (kind) {
    case FindingKind::kSortOrderUnknown:
    case FindingKind::kCodePageUnknown:
    case FindingKind::kEncrypted:
    case FindingKind::kFileEndsInsideBlock:
    case FindingKind::kFreeBlocksPresent:
    case FindingKind::kStaleSlack:
    case FindingKind::kNearBlockLimit:
    case FindingKind::kIndexStale:
    case FindingKind::kIndexMissing:  // real keyed tables travel without it; a rebuild makes one
    case FindingKind::kSecondaryIndexStamp:
    case FindingKind::kBlobModMismatch:
    case FindingKind::kMoreFindings:
    case FindingKind::kTableInUse:
    case FindingKind::kStaleLockFiles:
      return Severity::kNote;
    default:
      return Severity::kDamage;
  }
}

std::string Finding::message() const {
  std::string m;
  auto part = [&m](const std::string& s) {
    if (s.empty()) return;
    if (!m.empty()) m += ": ";
    m += s;
  };
  part(file);
  if (block != 0) part("block " + std::to_string(block));
  if (offset != kNoOffset) part("offset " + std::to_string(offset));
  if (record >= 0) part("record " + std::to_string(record + 1));
  if (field >= 0) part("field " + std::to_string(field + 1));
  std::string what(kindName(kind));
  if (!expected.empty()) what += ", expected " + expected;
  if (!found.empty()) what += ", found " + found;
  if (!detail.empty()) what += " (" + detail + ")";
  part(what);
  return m;
}

Finding* Findings::store(Finding f) {
  if (moreAdded_) kept_.pop_back();  // the summary is rebuilt by the next list()
  moreAdded_ = false;
  if (kept_.size() < cap_) {
    kept_.push_back(std::move(f));
    return &kept_.back();
  }
  ++dropped_;
  // Full: damage pushes out the most recent note, so notes never hide damage.
  if (f.severity == Severity::kDamage) {
    for (auto it = kept_.rbegin(); it != kept_.rend(); ++it) {
      if (it->severity == Severity::kNote) {
        *it = std::move(f);
        return &*it;
      }
    }
    droppedDamage_ = true;
  }
  return nullptr;
}

void Findings::add(Finding f) { store(std::move(f)); }

Finding& Findings::add(FindingKind kind, std::string file, std::string expected, std::string found) {
  Finding f;
  f.kind = kind;
  f.severity = defaultSeverity(kind);
  f.file = std::move(file);
  f.expected = std::move(expected);
  f.found = std::move(found);
  if (Finding* stored = store(std::move(f))) return *stored;
  scratch_ = Finding{};
  return scratch_;
}

void Findings::addAll(const Findings& other) {
  const std::size_t n = other.kept_.size() - (other.moreAdded_ ? 1 : 0);
  for (std::size_t i = 0; i < n; ++i) store(other.kept_[i]);
  if (moreAdded_) {
    kept_.pop_back();
    moreAdded_ = false;
  }
  dropped_ += other.dropped_;
  droppedDamage_ = droppedDamage_ || other.droppedDamage_;
}

const std::vector<Finding>& Findings::list() {
  if (dropped_ > 0 && !moreAdded_) {
    Finding more;
    more.kind = FindingKind::kMoreFindings;
    more.severity = droppedDamage_ ? Severity::kDamage : Severity::kNote;
    more.found = std::to_string(dropped_);
    more.detail = "and " + std::to_string(dropped_) + " more";
    kept_.push_back(std::move(more));
    moreAdded_ = true;
  }
  return kept_;
}

std::size_t Findings::total() const { return kept_.size() - (moreAdded_ ? 1 : 0) + dropped_; }

bool Findings::has(FindingKind kind) const { return count(kind) > 0; }

std::size_t Findings::count(FindingKind kind) const {
  return static_cast<std::size_t>(
      std::count_if(kept_.begin(), kept_.end(), [kind](const Finding& f) { return f.kind == kind; }));
}

bool Findings::anyDamage() const {
  if (droppedDamage_) return true;
  return std::any_of(kept_.begin(), kept_.end(), [](const Finding& f) {
    return f.severity == Severity::kDamage && f.kind != FindingKind::kMoreFindings;
  });
}

}  // namespace px
