/* The table-utility library: verify, describe and rebuild Paradox tables.
 *
 * A C ABI of six functions. Each returns a 16-bit status, 0 for success; the codes are those of
 * lib/paradox/status.h, and on a failure the library reports what failed and where to the Narv
 * engine (NarvReportError), so that the engine's error text and entries describe it.
 * Texts are zero-terminated code-page-932 bytes; a table path may use '\\' or '/'.
 */
#ifndef VELL32_H
#define VELL32_H

#include <stdint.h>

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

/* Verdict levels of VellVerifyTable. */
enum {
  VELL_LEVEL_OK = 0,                /* nothing wrong */
  VELL_LEVEL_REPAIRABLE = 1,        /* a rebuild repairs it keeping every record */
  VELL_LEVEL_REPAIRABLE_LOSSY = 2,  /* a rebuild repairs it; some records are set aside */
  VELL_LEVEL_NOT_AUTOMATIC = 3,     /* data is there, but a rebuild cannot repair it alone */
  VELL_LEVEL_UNREPAIRABLE = 4       /* nothing recognisable is left */
};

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
#endif

#endif /* VELL32_H */
