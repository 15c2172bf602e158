/* The status codes of the Narv engine and the table-utility library: one space of 16-bit codes,
 * 0 for success, shared by both C ABIs (narv.h, vell32.h), so that the engine serves a text for a
 * status whichever library produced it (NarvGetErrorText).
 *
 * The values are pinned: a code keeps its value for good and is never given a second meaning.
 * A new code goes at the end of its range. Codes marked "reserved" are produced by nothing today;
 * their values stay taken, and the engine still has a text for each.
 *
 * Plain C, no other header needed; thread-free (constants only).
 */
#ifndef MERVO_STATUS_CODES_H
#define MERVO_STATUS_CODES_H

/* The ranges: the high byte of a code. */
#define MERVO_STATUS_RANGE_RESOURCES 0x2100 /* memory and internal faults */
#define MERVO_STATUS_RANGE_ENGINE 0x2200    /* the engine: start, configuration, handles, lists */
#define MERVO_STATUS_RANGE_FILES 0x2300     /* files and the operating system */
#define MERVO_STATUS_RANGE_FORMAT 0x2400    /* the Paradox format */
#define MERVO_STATUS_RANGE_UTILITY 0x2500   /* the table-utility library */
/* The range a code belongs to (one of the above for every code but MERVO_OK). */
#define MERVO_STATUS_RANGE(code) ((code) & 0xFF00)

typedef enum MervoStatus {
  MERVO_OK = 0x0000,

  /* 0x21xx: resources and internal faults */
  MERVO_OUT_OF_MEMORY = 0x2101,
  MERVO_INTERNAL = 0x2102, /* a fault of the library itself; the entry says where */

  /* 0x22xx: the engine itself */
  MERVO_ENGINE_NOT_STARTED = 0x2201,
  MERVO_CONFIG_MISSING = 0x2202, /* named by NARV_CONFIG but not there */
  MERVO_CONFIG_UNREADABLE = 0x2203,
  MERVO_CONFIG_MALFORMED = 0x2204, /* the entry names the file and the line */
  MERVO_INVALID_HANDLE = 0x2205,
  MERVO_END_OF_LIST = 0x2206, /* NarvFetchNext past the last record: the normal end of a list */
  MERVO_UNKNOWN_ALIAS = 0x2207,
  MERVO_DIRECTORY_NOT_FOUND = 0x2208,
  MERVO_NOT_REPRESENTABLE = 0x2209, /* a value that code page 932 cannot hold */
  MERVO_INVALID_ARGUMENT = 0x220A,
  MERVO_ENGINE_ALREADY_STARTED = 0x220B, /* reserved */
  MERVO_BUFFER_TOO_SMALL = 0x220C,

  /* 0x23xx: files and the operating system; the entry names the file */
  MERVO_FILE_NOT_FOUND = 0x2301,
  MERVO_FILE_UNREADABLE = 0x2302, /* a read failed: never a verdict on the bytes */
  MERVO_FILE_WRITE_FAILED = 0x2303,
  MERVO_FILE_SYNC_FAILED = 0x2304,
  MERVO_FILE_RENAME_FAILED = 0x2305,
  MERVO_TABLE_IN_USE = 0x2306, /* another process holds the table's lock */
  MERVO_DIRECTORY_UNWRITABLE = 0x2307,
  MERVO_FILE_REMOVE_FAILED = 0x2308,

  /* 0x24xx: the Paradox format */
  MERVO_NOT_PARADOX = 0x2401, /* not a Paradox table at all */
  MERVO_HEADER_DAMAGED = 0x2402,
  MERVO_UNSUPPORTED_VERSION = 0x2403,
  MERVO_UNSUPPORTED_FEATURE = 0x2404,
  MERVO_FIELD_DESCRIPTIONS_DAMAGED = 0x2405,
  MERVO_BLOCK_DAMAGED = 0x2406,        /* reserved: damage is a verdict, not a status */
  MERVO_RECORD_DAMAGED = 0x2407,       /* reserved: damage is a verdict, not a status */
  MERVO_INDEX_DAMAGED = 0x2408,        /* reserved: damage is a verdict, not a status */
  MERVO_MEMO_DAMAGED = 0x2409,         /* reserved: damage is a verdict, not a status */
  MERVO_PASSWORD_PROTECTED = 0x240A,   /* reserved: protected tables are read with their key */
  MERVO_KEY_VIOLATION = 0x240B,
  MERVO_STRUCTURE_INVALID = 0x240C, /* a structure given to the writer that cannot be written */

  /* 0x25xx: the table-utility library */
  MERVO_UTILITY_NOT_AVAILABLE = 0x2501, /* reserved */
  MERVO_BAD_SESSION = 0x2502,
  MERVO_RESERVED_ARGUMENT = 0x2503, /* a reserved argument that is not zero */
  MERVO_BAD_TABLE_TYPE = 0x2504,
  MERVO_BAD_DESCRIPTOR = 0x2505,
  MERVO_PATH_TOO_LONG = 0x2506,
  MERVO_BACKUP_EXISTS = 0x2507,   /* reserved: every rebuild has a folder of its own */
  MERVO_REBUILD_FAILED = 0x2508,  /* reserved: a failed rebuild says what failed instead */
  MERVO_INTERRUPTED_REBUILD = 0x2509, /* an earlier rebuild could be neither finished nor undone */
  MERVO_NOT_REPAIRABLE = 0x250A,
  MERVO_TOO_MANY_SESSIONS = 0x250B
} MervoStatus;

#endif /* MERVO_STATUS_CODES_H */
