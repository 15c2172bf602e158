/* The Narv engine: alias configuration, database list, table listing, error texts, callbacks.
 *
 * A C ABI. Every function that returns a NarvResult returns 0 for success or a code of
 * mervo/status_codes.h (MERVO_*), one space shared with the table-utility library; NarvGetErrorText
 * serves a text for each. Texts passed in and out are zero-terminated code-page-932 bytes; the engine
 * talks UTF-8 to the file system. Every function may also return MERVO_OUT_OF_MEMORY and
 * MERVO_INTERNAL; the lists below name the other codes.
 *
 * Threads: every function may be called from any thread; the engine's state (the configuration,
 * sessions, lists, callbacks, the latest failure) is one per process and guarded inside. The latest
 * failure is the process's, not the thread's: read it right after the failing call.
 *
 * Nothing here keeps a pointer given by the caller beyond the call, except the buffer of
 * NarvRegisterCallback, which must stay valid while the registration lasts.
 */
#ifndef NARV_H
#define NARV_H

#include <stdint.h>

#include "mervo/status_codes.h"

/* The version of this header; NarvVersionNumber() gives the library's. */
#define NARV_VERSION_MAJOR 0
#define NARV_VERSION_MINOR 1
#define NARV_VERSION_PATCH 0
#define NARV_VERSION_NUMBER (NARV_VERSION_MAJOR * 10000 + NARV_VERSION_MINOR * 100 + NARV_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

#if defined(NARV_BUILDING)
#define NARV_API __attribute__((visibility("default")))
#else
#define NARV_API
#endif

typedef uint16_t NarvResult;
typedef uint32_t NarvHandle; /* opaque; 0 is never a valid handle */

/* One database (alias), 357 bytes, no padding. Each field is zero-terminated unless its text
 * fills it whole. */
typedef struct NarvDatabaseDesc {
  char name[32];          /* bytes 0-31 */
  char description[32];   /* bytes 32-63: free text from the configuration */
  char physicalPath[261]; /* bytes 64-324: the alias's directory */
  char type[32];          /* bytes 325-356: "STANDARD" for a directory of tables */
} NarvDatabaseDesc;

/* One entry of a table list. */
typedef struct NarvTableDesc {
  char name[261];     /* the file name without its extension */
  char extension[8];  /* "DB", "db", "DBF" ... as on disk; empty when the file has none */
} NarvTableDesc;

/* NARV_VERSION_NUMBER of the library as built; a caller may compare it with the header's. */
NARV_API uint32_t NarvVersionNumber(void);

/* Starts the engine: finds and reads the alias configuration (NARV_CONFIG, else
 * $XDG_CONFIG_HOME/narv/narv.conf or ~/.config/narv/narv.conf, else /etc/narv/narv.conf).
 * No file found: the engine starts with no aliases. A file that is named but missing,
 * unreadable or malformed: the engine does not start; the error entries name the file and line.
 * Starting a started engine succeeds and does nothing.
 * Codes: MERVO_CONFIG_MISSING, MERVO_CONFIG_UNREADABLE, MERVO_CONFIG_MALFORMED,
 * MERVO_NOT_REPRESENTABLE (a value that code page 932 cannot hold). */
NARV_API NarvResult NarvStartEngine(void);
/* Stops the engine, closing every session and list still open. Stopping a stopped engine
 * succeeds. */
NARV_API NarvResult NarvStopEngine(void);
NARV_API int32_t NarvEngineStarted(void);

/* Codes: MERVO_INVALID_ARGUMENT (session null), MERVO_ENGINE_NOT_STARTED. */
NARV_API NarvResult NarvOpenSession(const char *name, NarvHandle *session);
/* Codes: MERVO_INVALID_HANDLE. */
NARV_API NarvResult NarvCloseSession(NarvHandle session);

/* A list over every database the engine knows, in configuration order. Records are
 * NarvDatabaseDesc. Codes: MERVO_INVALID_ARGUMENT, MERVO_ENGINE_NOT_STARTED. */
NARV_API NarvResult NarvListDatabases(NarvHandle *list);
/* Reads the next record of a list into record (a NarvDatabaseDesc or a NarvTableDesc, by the
 * list's kind). lock must be 0 and properties null. Codes: MERVO_END_OF_LIST after the last
 * record (the normal end), MERVO_INVALID_ARGUMENT, MERVO_INVALID_HANDLE. */
NARV_API NarvResult NarvFetchNext(NarvHandle list, uint32_t lock, void *record, void *properties);
/* Releases the list and sets *list to 0. Codes: MERVO_INVALID_ARGUMENT, MERVO_INVALID_HANDLE. */
NARV_API NarvResult NarvCloseList(NarvHandle *list);
/* Codes: MERVO_INVALID_ARGUMENT, MERVO_ENGINE_NOT_STARTED, MERVO_UNKNOWN_ALIAS. */
NARV_API NarvResult NarvDescribeDatabase(const char *name, NarvDatabaseDesc *desc);

/* A list of the tables of a database, records NarvTableDesc, in a stable sorted order.
 * database: an alias name, or a directory when it is empty (the current directory) or holds
 * ':', '\\' or '/'. pattern: "*" and "?" wildcards over the whole file name. Paradox (.DB) and
 * dBASE (.DBF) files are tables, extension matched in any letter case. systemTables must be 0.
 * Codes: MERVO_DIRECTORY_NOT_FOUND (no such directory), MERVO_FILE_UNREADABLE (it cannot be
 * read), MERVO_NOT_REPRESENTABLE (a file name code page 932 cannot hold), MERVO_UNKNOWN_ALIAS,
 * MERVO_INVALID_ARGUMENT (also an alias that is no directory of tables, or text that is not code
 * page 932), MERVO_ENGINE_NOT_STARTED, MERVO_INVALID_HANDLE. */
NARV_API NarvResult NarvListTables(NarvHandle session, const char *database, const char *pattern,
                                   int32_t extensions, int32_t systemTables, NarvHandle *list);

/* Callbacks: one registration per callback type. A null function removes the registration of
 * that type (and succeeds whether or not one existed). list must be 0.
 * Codes: MERVO_INVALID_ARGUMENT. */
typedef NarvResult (*NarvCallbackFn)(uint32_t type, uint32_t clientData, void *buffer);
NARV_API NarvResult NarvRegisterCallback(NarvHandle list, uint32_t type, uint32_t clientData,
                                         uint16_t bufferLength, void *buffer, NarvCallbackFn fn);
/* Whether a callback of that type is registered (1) or not (0). */
NARV_API int32_t NarvCallbackRegistered(uint32_t type);

/* Errors. The engine keeps the latest failure: its code and its further entries (what failed,
 * where), in the order reported, each once. */
/* The engine's text for code; MERVO_INVALID_ARGUMENT when it has none (then text is set to "")
 * or text is null or size 0. A text that does not fit is cut to whole characters, with
 * MERVO_BUFFER_TOO_SMALL. */
NARV_API NarvResult NarvGetErrorText(NarvResult code, char *text, uint32_t size);
/* Entry number index (from 0) of the latest failure, when that failure had this code;
 * MERVO_END_OF_LIST when there is no such entry. An entry is at most 4095 bytes, so a buffer of
 * 4096 holds any; into a smaller one goes what fits (whole characters), with
 * MERVO_BUFFER_TOO_SMALL. MERVO_INVALID_ARGUMENT when text is null or size 0. */
NARV_API NarvResult NarvGetErrorEntry(NarvResult code, uint16_t index, char *text, uint32_t size);
/* For the engine and the programs beside it: record a failure. A code other than the latest
 * failure's starts a new failure; entry (may be null) is added unless already present.
 * NarvClearError forgets the latest failure. */
NARV_API void NarvReportError(NarvResult code, const char *entry);
NARV_API void NarvClearError(void);

#ifdef __cplusplus
}
#endif

#endif /* NARV_H */
