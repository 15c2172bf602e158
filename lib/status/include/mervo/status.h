// The status of every operation of the libraries, in C++: a code of the shared space pinned in
// status_codes.h, and what failed and where. The engine and the table-utility library both speak
// it; the format library names it px::Status.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "mervo/status_codes.h"

namespace mervo {

// The codes of status_codes.h, where each is explained.
enum class Code : std::uint16_t {
  kOk = MERVO_OK,

  // 0x21xx: resources and internal faults
  kOutOfMemory = MERVO_OUT_OF_MEMORY,
  kInternal = MERVO_INTERNAL,

  // 0x22xx: the engine itself (start, configuration, handles, catalogue)
  kEngineNotStarted = MERVO_ENGINE_NOT_STARTED,
  kConfigMissing = MERVO_CONFIG_MISSING,
  kConfigUnreadable = MERVO_CONFIG_UNREADABLE,
  kConfigMalformed = MERVO_CONFIG_MALFORMED,
  kInvalidHandle = MERVO_INVALID_HANDLE,
  kEndOfList = MERVO_END_OF_LIST,
  kUnknownAlias = MERVO_UNKNOWN_ALIAS,
  kDirectoryNotFound = MERVO_DIRECTORY_NOT_FOUND,
  kNotRepresentable = MERVO_NOT_REPRESENTABLE,
  kInvalidArgument = MERVO_INVALID_ARGUMENT,
  kEngineAlreadyStarted = MERVO_ENGINE_ALREADY_STARTED,  // reserved
  kBufferTooSmall = MERVO_BUFFER_TOO_SMALL,

  // 0x23xx: files and the operating system
  kFileNotFound = MERVO_FILE_NOT_FOUND,
  kFileUnreadable = MERVO_FILE_UNREADABLE,
  kFileWriteFailed = MERVO_FILE_WRITE_FAILED,
  kFileSyncFailed = MERVO_FILE_SYNC_FAILED,
  kFileRenameFailed = MERVO_FILE_RENAME_FAILED,
  kTableInUse = MERVO_TABLE_IN_USE,
  kDirectoryUnwritable = MERVO_DIRECTORY_UNWRITABLE,
  kFileRemoveFailed = MERVO_FILE_REMOVE_FAILED,

  // 0x24xx: the Paradox format
  kNotParadox = MERVO_NOT_PARADOX,
  kHeaderDamaged = MERVO_HEADER_DAMAGED,
  kUnsupportedVersion = MERVO_UNSUPPORTED_VERSION,
  kUnsupportedFeature = MERVO_UNSUPPORTED_FEATURE,
  kFieldDescriptionsDamaged = MERVO_FIELD_DESCRIPTIONS_DAMAGED,
  kBlockDamaged = MERVO_BLOCK_DAMAGED,  // reserved
  kRecordDamaged = MERVO_RECORD_DAMAGED,  // reserved
  kIndexDamaged = MERVO_INDEX_DAMAGED,  // reserved
  kMemoDamaged = MERVO_MEMO_DAMAGED,  // reserved
  kPasswordProtected = MERVO_PASSWORD_PROTECTED,  // reserved
  kKeyViolation = MERVO_KEY_VIOLATION,
  kStructureInvalid = MERVO_STRUCTURE_INVALID,

  // 0x25xx: the table-utility library
  kUtilityNotAvailable = MERVO_UTILITY_NOT_AVAILABLE,  // reserved
  kBadSession = MERVO_BAD_SESSION,
  kReservedArgument = MERVO_RESERVED_ARGUMENT,
  kBadTableType = MERVO_BAD_TABLE_TYPE,
  kBadDescriptor = MERVO_BAD_DESCRIPTOR,
  kPathTooLong = MERVO_PATH_TOO_LONG,
  kBackupExists = MERVO_BACKUP_EXISTS,  // reserved
  kRebuildFailed = MERVO_REBUILD_FAILED,  // reserved
  kInterruptedRebuild = MERVO_INTERRUPTED_REBUILD,
  kNotRepairable = MERVO_NOT_REPAIRABLE,
  kTooManySessions = MERVO_TOO_MANY_SESSIONS,
};

// What failed and where. "Ok" is the empty case and costs nothing.
struct Status {
  Code code = Code::kOk;
  std::string where;  // "ORDERS.DB block 12"
  std::string what;   // "next-block link 40 is past the last block (17)"

  bool ok() const { return code == Code::kOk; }
  static Status success() { return {}; }
  static Status failure(Code c, std::string where, std::string what) {
    return Status{c, std::move(where), std::move(what)};
  }
  // "ORDERS.DB block 12: next-block link 40 is past the last block (17)"
  std::string message() const {
    if (where.empty()) return what;
    if (what.empty()) return where;
    return where + ": " + what;
  }
};

}  // namespace mervo
