// The one space of 16-bit status codes shared by the format library, the Narv engine and the
// table-utility library. The engine serves a Japanese text for every code (lib/narv/error_texts.cpp),
// so a status that reaches the window shows a meaningful message whichever library produced it.
//
// Codes are grouped by range; add new codes at the end of their range, never renumber one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace px {

enum class Code : std::uint16_t {
  kOk = 0x0000,

  // 0x21xx: resources and internal faults
  kOutOfMemory = 0x2101,
  kInternal = 0x2102,

  // 0x22xx: the engine itself (start, configuration, handles, catalogue)
  kEngineNotStarted = 0x2201,
  kConfigMissing = 0x2202,       // named by NARV_CONFIG but not there
  kConfigUnreadable = 0x2203,
  kConfigMalformed = 0x2204,     // where = file and line
  kInvalidHandle = 0x2205,
  kEndOfList = 0x2206,           // FetchNext past the last record: not an error for callers that test it
  kUnknownAlias = 0x2207,
  kDirectoryNotFound = 0x2208,
  kNotRepresentable = 0x2209,    // a value that code page 932 cannot hold
  kInvalidArgument = 0x220A,
  kEngineAlreadyStarted = 0x220B,
  kBufferTooSmall = 0x220C,

  // 0x23xx: files and the operating system
  kFileNotFound = 0x2301,
  kFileUnreadable = 0x2302,
  kFileWriteFailed = 0x2303,
  kFileSyncFailed = 0x2304,
  kFileRenameFailed = 0x2305,
  kTableInUse = 0x2306,          // another process holds the table's lock
  kDirectoryUnwritable = 0x2307,
  kFileRemoveFailed = 0x2308,

  // 0x24xx: the Paradox format
  kNotParadox = 0x2401,          // not a Paradox table at all
  kHeaderDamaged = 0x2402,
  kUnsupportedVersion = 0x2403,
  kUnsupportedFeature = 0x2404,
  kFieldDescriptionsDamaged = 0x2405,
  kBlockDamaged = 0x2406,
  kRecordDamaged = 0x2407,
  kIndexDamaged = 0x2408,
  kMemoDamaged = 0x2409,
  kPasswordProtected = 0x240A,
  kKeyViolation = 0x240B,
  kStructureInvalid = 0x240C,    // a structure given to the writer that cannot be written

  // 0x25xx: the table-utility library
  kUtilityNotAvailable = 0x2501,
  kBadSession = 0x2502,
  kReservedArgument = 0x2503,    // a reserved argument that is not zero
  kBadTableType = 0x2504,
  kBadDescriptor = 0x2505,
  kPathTooLong = 0x2506,
  kBackupExists = 0x2507,
  kRebuildFailed = 0x2508,
  kInterruptedRebuild = 0x2509,  // an earlier rebuild was interrupted and could not be finished or undone
  kNotRepairable = 0x250A,
  kTooManySessions = 0x250B,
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

}  // namespace px
