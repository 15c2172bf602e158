#include "verdict.h"

#include "table_files.h"

namespace vell {
namespace {

using K = px::FindingKind;

// A fault of the .DB's own structure description: the rebuild starts from these bytes and keeps
// them, so it cannot put them right.
bool describesStructure(K k) {
  switch (k) {
    case K::kFileTypeInvalid: case K::kVersionUnsupported: case K::kBlockSizeInvalid:
    case K::kRecordSizeInvalid: case K::kRecordSizeMismatch: case K::kHeaderSizeInvalid:
    case K::kFieldCountInvalid: case K::kFieldTypeInvalid: case K::kFieldSizeInvalid:
    case K::kKeyFieldsInvalid: case K::kFieldNamesDamaged: case K::kDataHeaderInvalid:
    case K::kEncryptionKeyMissing: case K::kStructureNotRecovered:
      return true;
    default:
      return false;
  }
}

// Faults that cost records: the rebuild can only set those records aside.
bool costsRecords(K k) {
  switch (k) {
    case K::kRecordsMissing: case K::kRowsUndecided: case K::kBlockTruncated: case K::kFileTooShort:
    case K::kFieldValueInvalid: case K::kDuplicateKey: case K::kMemoFileMissing:
    case K::kBlobPointerInvalid: case K::kBlobSlotInvalid: case K::kBlobLengthMismatch:
      return true;
    default:
      return false;
  }
}

}  // namespace

unsigned levelOf(const px::Finding& f, const std::string& dbName) {
  if (f.kind == K::kNotParadox) return kLevelNothingLeft;
  // The reader notes a keyed table without its .PX, as such tables are found; but the engine the
  // application uses cannot keep a keyed table up to date without it, and a rebuild restores it
  // with every record.
  if (f.kind == K::kIndexMissing) return kLevelRepairable;
  if (f.severity == px::Severity::kNote) return kLevelOk;
  switch (f.kind) {
    // Said to be damage by the reader, but real, healthy tables have them and a rebuild would
    // change nothing: the stored table name is not trusted by anyone.
    case K::kTableNameDamaged: case K::kSortOrderUnknown: case K::kCodePageUnknown:
    case K::kEncrypted: case K::kFileEndsInsideBlock: case K::kFreeBlocksPresent:
    case K::kStaleSlack: case K::kIndexStale: case K::kSecondaryIndexStamp:
    case K::kBlobModMismatch:
      return kLevelOk;
    default:
      break;
  }
  const bool inTable = f.file.empty() || f.file == dbName;
  if (inTable) {
    if (describesStructure(f.kind)) return kLevelNotAutomatic;
    if (costsRecords(f.kind)) return kLevelLossy;
    return kLevelRepairable;
  }
  const std::string ext = upperAscii(extensionOf(f.file));
  const std::optional<CompanionKind> kind = companionKind(ext);
  // A composite index whose own description is unreadable cannot be rebuilt: nothing else says
  // which fields it covers. A single-field index says it in its name.
  if (kind == CompanionKind::kSecondaryData && ext.size() == 3 && ext[1] == 'G' &&
      (describesStructure(f.kind) || f.kind == K::kSecondaryIndexUnreadable))
    return kLevelNotAutomatic;
  if (kind == CompanionKind::kValidity) return kLevelNotAutomatic;
  // Blob faults found through a record name the .DB; faults of the memo file's own blocks, and of
  // index files, are gone once the rebuild writes them anew.
  return kLevelRepairable;
}

}  // namespace vell
