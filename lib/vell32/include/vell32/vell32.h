/* The table-utility library: verify, describe and rebuild Paradox tables.
 *
 * A C ABI. Each function returns a 16-bit status: 0 for success or a code of
 * mervo/status_codes.h (MERVO_*), the space the Narv engine serves texts for. On a failure the
 * library tells the sink the caller set with VellSetErrorSink what failed and where (a program
 * forwards it to the engine's NarvReportError, so that the engine's error text comes with it).
 * Texts are zero-terminated code-page-932 bytes; a table path may use '\\' or '/'.
 *
 * Threads: the functions may be called from several threads at once, for different tables. A
 * rebuild holds its table's lock (between processes too): a call on a table being rebuilt gets
 * MERVO_TABLE_IN_USE. A session may be used from any thread. Set the sink before the first other
 * call; the sink is called on the thread of the failing call, and must not call back into the
 * library.
 */
#ifndef VELL32_H
#define VELL32_H

#include <stdint.h>

#include "mervo/status_codes.h"

/* The version of this header; VellVersionNumber() gives the library's. */
#define VELL32_VERSION_MAJOR 0
#define VELL32_VERSION_MINOR 1
#define VELL32_VERSION_PATCH 0
#define VELL32_VERSION_NUMBER \
  (VELL32_VERSION_MAJOR * 10000 + VELL32_VERSION_MINOR * 100 + VELL32_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VELL32_BUILDING)
#define VELL_API __attribute__((visibility("default")))
#else
#define VELL_API
#endif

typedef uint16_t VellResult;

/* The table-structure descriptor, 682 bytes, little-endian, no gaps. Pointer slots are 32-bit:
 * the caller places the group arrays in memory below 4 GiB and stores their addresses here. */
#pragma pack(push, 1)
typedef struct CRTblDesc {
  char tablePath[261];      /*   0: zero-terminated, at most 260 bytes of text */
  char tableType[32];       /* 261: "PARADOX", zero-padded */
  char rebuildName[261];    /* 293: name of the table being rebuilt ("Rebuild.DB"), zero-padded */
  uint8_t reserved[68];     /* 554: zero */
  uint16_t fieldCount;      /* 622 */
  uint32_t fieldUnused;     /* 624: zero */
  uint32_t fieldArray;      /* 628 */
  uint16_t indexCount;      /* 632 */
  uint32_t indexUnused;     /* 634 */
  uint32_t indexArray;      /* 638 */
  uint16_t securityCount;   /* 642 */
  uint32_t securityUnused;  /* 644 */
  uint32_t securityArray;   /* 648 */
  uint16_t validityCount;   /* 652 */
  uint32_t validityUnused;  /* 654 */
  uint32_t validityArray;   /* 658 */
  uint16_t refIntCount;     /* 662 */
  uint32_t refIntUnused;    /* 664 */
  uint32_t refIntArray;     /* 668 */
  uint16_t optParamCount;   /* 672 */
  uint32_t optParamArray;   /* 674 */
  uint32_t optDataArray;    /* 678: optParamCount elements too; no count of its own */
} CRTblDesc;
#pragma pack(pop)

/* Element sizes of the seven groups, in group order. */
enum {
  VELL_FIELD_DESC_SIZE = 62,
  VELL_INDEX_DESC_SIZE = 893,
  VELL_SECURITY_DESC_SIZE = 1064,
  VELL_VALIDITY_DESC_SIZE = 1219,
  VELL_REFINT_DESC_SIZE = 373,
  VELL_OPTPARAM_DESC_SIZE = 62,
  VELL_OPTDATA_SIZE = 128
};

/* Element layouts of the seven groups. They are this library's own; every text is zero-terminated
 * and zero-padded, in the table's code page (field and index names) or code page 932 (the rest);
 * multi-byte numbers are little-endian; "reserved" bytes are written as zero, and VellRebuildTable
 * compares whole elements with its own, reserved bytes included.
 * VellFillCRTblDesc writes them; VellRebuildTable checks them against the table before it starts. */
#pragma pack(push, 1)

/* Group 1: one per field, in field order. */
typedef struct VellFieldDesc {
  uint16_t number;      /*  0: 1-based position in the record */
  uint16_t fieldId;     /*  2: the field's own id from the header (4.x+; else = number) */
  uint8_t type;         /*  4: type code (0x01 alpha ... 0x18 bytes) */
  uint8_t sizeByte;     /*  5: the header's size byte (length, decimals, leader + 10) */
  uint16_t storedSize;  /*  6: bytes the field takes in a record */
  uint16_t offset;      /*  8: where it starts in the record */
  uint8_t isKey;        /* 10: 1 when it is one of the leading primary-key fields */
  uint8_t reserved;     /* 11 */
  char name[50];        /* 12: as stored in the header, at most 49 bytes kept */
} VellFieldDesc;

/* Group 2: the primary index first (when the table is keyed), then each secondary index in file
 * name order. */
typedef struct VellIndexDesc {
  uint8_t kind;            /*   0: 1 primary (.PX), 2 single-field (.Xnn/.Ynn), 3 composite or named (.XGn/.YGn) */
  uint8_t maintained;      /*   1: 1 when kept up to date on every change (always 1 for the primary) */
  uint8_t options;         /*   2: .X header byte 0x55 (sort options); 0 for the primary */
  uint8_t present;         /*   3: 1 when the index files exist; 0 for a keyed table whose .PX is missing */
  uint16_t keyFieldCount;  /*   4: fields of the index key */
  uint16_t keyFields[64];  /*   6: their 1-based field numbers; 0x8000 marks a descending field */
  uint8_t dataBlockKb;     /* 134: block size of .X (or .PX) in KB, kept by a rebuild */
  uint8_t treeBlockKb;     /* 135: block size of .Y in KB; 0 for the primary */
  char extension[8];       /* 136: "PX", "X02", "XG0" ... as on disk */
  char name[261];          /* 144: the index name stored in the .X (composite and named indexes) */
  uint8_t reserved[488];   /* 405 */
} VellIndexDesc;

/* Group 3: one entry when the table is password-protected. The key stays in the table's header;
 * it is never copied here. */
typedef struct VellSecurityDesc {
  uint8_t kind;            /*   0: 1 = the table's blocks and memo file are encrypted */
  uint8_t auxPasswords;    /*   1: header byte 0x3D */
  uint8_t reserved[1062];  /*   2 */
} VellSecurityDesc;

/* Group 4: one per validated field of the .VAL file, in file order. */
typedef struct VellValidityDesc {
  uint16_t fieldNumber;    /*    0: 1-based */
  uint8_t required;        /*    2 */
  uint8_t lookupFlags;     /*    3: bit 0 fill all corresponding fields, bit 1 help and fill */
  uint8_t present;         /*    4: bit 0 minimum, 1 maximum, 2 default, 3 picture, 4 lookup */
  uint8_t valueSize;       /*    5: bytes of each of minimum, maximum, default */
  uint8_t minimum[255];    /*    6: in the field's record encoding */
  uint8_t maximum[255];    /*  261 */
  uint8_t defaultValue[255]; /* 516 */
  char picture[176];       /*  771 */
  char lookupTable[261];   /*  947 */
  uint8_t reserved[11];    /* 1208 */
} VellValidityDesc;

/* Group 5: one per referential-integrity entry of the .VAL file. */
typedef struct VellRefIntDesc {
  char name[64];             /*   0 */
  char sourceField[64];      /*  64: the field name, or the constraint name for several fields */
  char otherTable[114];      /* 128: the table at the other end */
  uint32_t updateRule;       /* 242: 1 cascade, 0 prohibit */
  uint16_t fieldCount;       /* 246 */
  uint16_t sourceFields[16]; /* 248 */
  uint16_t otherFields[16];  /* 280 */
  uint8_t direction;         /* 312: 0 this table refers to the other, 1 the other refers to this one */
  uint8_t reserved[60];      /* 313 */
} VellRefIntDesc;

/* Group 6: one per optional parameter a rebuild keeps; group 7 holds its value at the same index. */
typedef struct VellOptParamDesc {
  char name[32];           /*  0: "VERSION", "BLOCKSIZE", "SORTORDER", "CODEPAGE", "SORTNAME" ... */
  uint8_t valueType;       /* 32: 1 unsigned integer (uint32 in the data element), 2 text */
  uint8_t reserved1;       /* 33 */
  uint16_t valueLength;    /* 34: bytes used in the data element */
  uint8_t reserved[26];    /* 36 */
} VellOptParamDesc;

/* Group 7: the value of the optional parameter of the same index. */
typedef struct VellOptData {
  uint8_t value[128];
} VellOptData;

#pragma pack(pop)

/* Verdict levels of VellVerifyTable. */
enum {
  VELL_LEVEL_OK = 0,                /* nothing wrong */
  VELL_LEVEL_REPAIRABLE = 1,        /* a rebuild repairs it keeping every record */
  VELL_LEVEL_REPAIRABLE_LOSSY = 2,  /* a rebuild repairs it; some records are set aside */
  VELL_LEVEL_NOT_AUTOMATIC = 3,     /* data is there, but a rebuild cannot repair it alone */
  VELL_LEVEL_UNREPAIRABLE = 4       /* nothing recognisable is left */
};

/* The contract.
 *
 * Every function: a null pointer argument is MERVO_INVALID_ARGUMENT, a session that is not open
 * MERVO_BAD_SESSION, a reserved argument that is not 0 MERVO_RESERVED_ARGUMENT, a table type other
 * than "PARADOX" MERVO_BAD_TABLE_TYPE (never a crash); any function may also return
 * MERVO_OUT_OF_MEMORY and MERVO_INTERNAL. A table path names the .DB file (its extension may be
 * left out); companions (.PX, .MB, .Xnn/.Ynn, .XGn/.YGn, .VAL) are found beside it whatever the
 * letter case of their extensions. Side-table names are plain file names ("VERIFY.DB"); a name
 * with a directory part is MERVO_INVALID_ARGUMENT, because side tables never go anywhere but the
 * table's recovery folder:
 *
 *   <table directory>/Recovery/<table file name>/verify/          the latest verification
 *   <table directory>/Recovery/<table file name>/rebuild-<UTC time>/ one folder per rebuild, kept
 *
 * Every function that names a table may return the table codes: MERVO_FILE_NOT_FOUND (no such
 * table), MERVO_DIRECTORY_NOT_FOUND, MERVO_NOT_PARADOX (not a .DB, or not a Paradox table at all),
 * MERVO_UNSUPPORTED_VERSION, MERVO_FILE_UNREADABLE (a read failed: a status, never graded as
 * damage), MERVO_TABLE_IN_USE (a rebuild of it runs elsewhere). Each of them first finishes or
 * undoes an interrupted rebuild of that table (from the journal in that rebuild's folder), which
 * may fail with MERVO_INTERRUPTED_REBUILD, MERVO_FILE_RENAME_FAILED, MERVO_FILE_REMOVE_FAILED or
 * MERVO_FILE_SYNC_FAILED.
 *
 * VellSetErrorSink: where failures are reported from now on (a null sink: nowhere). Always 0.
 *
 * VellInit: stores a new non-zero session handle. MERVO_TOO_MANY_SESSIONS when 65535 are open.
 * VellExit: closes it (then it is unknown).
 *
 * VellVerifyTable: reads the table and every companion, changes none of them, and stores the
 * verdict level (VELL_LEVEL_*) in *level. The findings go to the problem table named by
 * verifyTable in the verify folder, replacing the previous one; when that folder cannot be
 * written the verdict is still given. A table that cannot be checked is one of the table codes,
 * and *level is left alone.
 *
 * VellGetCRTblDescCount: stores the seven element counts of the table's description. Beside the
 * table codes: MERVO_FIELD_DESCRIPTIONS_DAMAGED or MERVO_HEADER_DAMAGED when the table cannot be
 * described.
 *
 * VellFillCRTblDesc: desc is a CRTblDesc whose counts (groups 1 to 6) and array pointers the caller
 * set; the arrays get the elements above, written only inside count x element size bytes each.
 * Counts and pointers are not changed. MERVO_BAD_DESCRIPTOR for a count that differs from the
 * table's, a null pointer with a non-zero count, or a path other than tablePath;
 * MERVO_PATH_TOO_LONG for a path the descriptor cannot hold; MERVO_FIELD_DESCRIPTIONS_DAMAGED or
 * MERVO_HEADER_DAMAGED for a structure that cannot be described. The caller places the arrays
 * below 4 GiB: the 32-bit slot is the address.
 *
 * VellRebuildTable: rebuilds the table from desc (filled by VellFillCRTblDesc for this table) under
 * desc's rebuild name, in a new rebuild folder, keeping every record that can be kept; records with
 * a key that breaks the primary key go to keyViolTable, records that cannot be placed to
 * problemTable, in the same folder; the original files are kept there, byte for byte, under the
 * backupTable name. The rebuilt files then replace the original ones, crash-safely. It holds an
 * exclusive lock on the table's files throughout and refuses (MERVO_TABLE_IN_USE, nothing changed)
 * when another process holds one. Status 0: the rebuilt table is in place. Beside the table codes:
 * MERVO_BAD_DESCRIPTOR (desc does not describe this table), MERVO_NOT_REPAIRABLE (nothing a rebuild
 * can work from), MERVO_DIRECTORY_UNWRITABLE, MERVO_FILE_WRITE_FAILED, MERVO_FILE_SYNC_FAILED,
 * MERVO_FILE_RENAME_FAILED, MERVO_FILE_REMOVE_FAILED (the files it writes; the table is then the
 * original, untouched), MERVO_STRUCTURE_INVALID and MERVO_UNSUPPORTED_FEATURE (a structure the
 * writer cannot write).
 */

/* VELL32_VERSION_NUMBER of the library as built; a caller may compare it with the header's. */
VELL_API uint32_t VellVersionNumber(void);

/* Receives each failure once: its status and a text (code page 932) of what failed and where,
 * "ORDERS.DB block 12: next-block link 40 is past the last block (17)". */
typedef void (*VellErrorSink)(void *context, uint16_t status, const char *entry);
VELL_API VellResult VellSetErrorSink(VellErrorSink sink, void *context);

VELL_API VellResult VellInit(uint16_t *session);
VELL_API VellResult VellExit(uint16_t session);
VELL_API VellResult VellVerifyTable(uint16_t session, const char *tablePath, const char *tableType,
                                    const char *verifyTable, uint32_t reserved1, uint32_t reserved2,
                                    uint32_t *level);
VELL_API VellResult VellGetCRTblDescCount(uint16_t session, const char *tablePath,
                                          uint16_t *fieldCount, uint16_t *indexCount,
                                          uint16_t *securityCount, uint16_t *validityCount,
                                          uint16_t *refIntCount, uint16_t *optParamCount,
                                          uint16_t *optDataCount);
VELL_API VellResult VellFillCRTblDesc(uint16_t session, void *desc, const char *tablePath,
                                      uint32_t reserved);
VELL_API VellResult VellRebuildTable(uint16_t session, const char *tablePath, const char *tableType,
                                     const char *backupTable, const char *keyViolTable,
                                     const char *problemTable, void *desc);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
static_assert(sizeof(CRTblDesc) == 682);
static_assert(offsetof(CRTblDesc, rebuildName) == 293);
static_assert(offsetof(CRTblDesc, reserved) == 554);
static_assert(offsetof(CRTblDesc, fieldCount) == 622 && offsetof(CRTblDesc, fieldArray) == 628);
static_assert(offsetof(CRTblDesc, indexCount) == 632 && offsetof(CRTblDesc, indexArray) == 638);
static_assert(offsetof(CRTblDesc, securityCount) == 642 && offsetof(CRTblDesc, securityArray) == 648);
static_assert(offsetof(CRTblDesc, validityCount) == 652 && offsetof(CRTblDesc, validityArray) == 658);
static_assert(offsetof(CRTblDesc, refIntCount) == 662 && offsetof(CRTblDesc, refIntArray) == 668);
static_assert(offsetof(CRTblDesc, optParamCount) == 672 && offsetof(CRTblDesc, optParamArray) == 674);
static_assert(offsetof(CRTblDesc, optDataArray) == 678);
static_assert(sizeof(VellFieldDesc) == VELL_FIELD_DESC_SIZE);
static_assert(sizeof(VellIndexDesc) == VELL_INDEX_DESC_SIZE);
static_assert(sizeof(VellSecurityDesc) == VELL_SECURITY_DESC_SIZE);
static_assert(sizeof(VellValidityDesc) == VELL_VALIDITY_DESC_SIZE);
static_assert(sizeof(VellRefIntDesc) == VELL_REFINT_DESC_SIZE);
static_assert(sizeof(VellOptParamDesc) == VELL_OPTPARAM_DESC_SIZE);
static_assert(sizeof(VellOptData) == VELL_OPTDATA_SIZE);
#endif

#endif /* VELL32_H */
