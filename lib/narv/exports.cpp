// The exported functions of narv.h. Every one runs inside guarded(): no exception leaves the
// library, and a failure's entries are recorded before its code is returned.
#include "narv/narv.h"

#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config.h"
#include "error_store.h"
#include "error_texts.h"
#include "table_list.h"
#include "text.h"
#include "codepage/codepage.h"
#include "mervo/status.h"

namespace {

using narv::Detail;
using mervo::Code;

// The C struct must keep its 357-byte layout, with fields of exactly the sizes the configuration
// limits use. physicalPath has one byte more, so a path of up to 260 bytes always ends in a zero.
static_assert(sizeof(NarvDatabaseDesc) == 357);
static_assert(sizeof(NarvDatabaseDesc::name) == narv::kNameBytes);
static_assert(sizeof(NarvDatabaseDesc::type) == narv::kTypeBytes);
static_assert(sizeof(NarvDatabaseDesc::physicalPath) == narv::kPathBytes + 1);
static_assert(sizeof(NarvDatabaseDesc::description) == narv::kDescriptionBytes);

// Only an alias whose TYPE is exactly these bytes stands for a directory of tables; values are
// kept as written, so "standard" does not match.
constexpr char kStandardType[] = "STANDARD";

// An open list holds the session that owns it, its records of one kind and the index of the next
// record to hand out. Database lists carry session 0, so closing a session never removes them.
struct List {
  NarvHandle session = 0;  // 0: a list of databases
  std::variant<std::vector<NarvDatabaseDesc>, std::vector<NarvTableDesc>> records;
  std::size_t next = 0;
};

// A callback's registration as given; the caller's buffer is only stored.
struct Registration {
  std::uint32_t clientData;
  std::uint16_t bufferLength;
  void* buffer;
  NarvCallbackFn function;
};

// The engine's whole state. Calls come from one thread in the program; the lock keeps a second
// thread from tearing it all the same.
struct Engine {
  std::mutex mutex;
  bool started = false;
  std::vector<narv::Alias> aliases;
  std::set<NarvHandle> sessions;
  std::map<NarvHandle, List> lists;
  std::map<std::uint32_t, Registration> callbacks;
  // The last handle given out; new handles count up from it.
  NarvHandle lastHandle = 0;

  // A handle not in use and never 0; sessions and lists share the numbers.
  NarvHandle newHandle() {
    // Skips 0 when the counter wraps past its largest value, and skips any number still held by a
    // session or a list.
    do {
      ++lastHandle;
    } while (lastHandle == 0 || sessions.count(lastHandle) != 0 || lists.count(lastHandle) != 0);
    return lastHandle;
  }

  // Exact byte match on the code page 932 name; the configuration allows no duplicate names.
  const narv::Alias* alias(std::string_view name) const {
    for (const narv::Alias& candidate : aliases)
      if (candidate.name == name) return &candidate;
    return nullptr;
  }
};

Engine& engine() {
  static Engine instance;
  return instance;
}

mervo::Status fail(Code code, std::string where = {}, std::string what = {}) {
  return mervo::Status::failure(code, std::move(where), std::move(what));
}

// Each call starts with a clean error record, so entries never carry over to a later failure.
template <class Body>
NarvResult guarded(Body&& body) noexcept {
  mervo::Status status;
  try {
    // Cleared before the body runs, so a failure records only its own entries.
    narv::errorStore().clear();
    status = body();
  } catch (const std::bad_alloc&) {
    status.code = Code::kOutOfMemory;
  } catch (...) {
    status.code = Code::kInternal;
  }
  if (!status.ok()) {
    try {
      narv::errorStore().report(static_cast<NarvResult>(status.code), status.message());
    } catch (...) {
      narv::errorStore().clear();  // no room for the entry: the code alone still tells
    }
  }
  return static_cast<NarvResult>(status.code);
}

// Zero-fills the field and copies at most size bytes, so a shorter text ends in a zero and a text
// that fills the field has none.
void copyField(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

NarvDatabaseDesc describe(const narv::Alias& alias) {
  NarvDatabaseDesc desc;
  copyField(desc.name, sizeof desc.name, alias.name);
  copyField(desc.description, sizeof desc.description, alias.description);
  copyField(desc.physicalPath, sizeof desc.physicalPath, alias.path);
  copyField(desc.type, sizeof desc.type, alias.type);
  return desc;
}

// Wraps a caller's name, in its shown form, in quotes for error entries.
std::string quoted(std::string_view cp932) { return "\"" + narv::shownCp932(cp932) + "\""; }

// The directory a database name stands for, as a native path, and how a message shows it.
struct Directory {
  std::string native;
  std::string shown;
};

// An alias name, or a directory when the name is empty (the current directory) or holds ':',
// '\' or '/'. A directory may only come from a "STANDARD" alias.
mervo::Status resolveDatabase(const Engine& state, std::string_view database, Directory& directory) {
  // An empty name stands for the current directory.
  if (database.empty()) {
    directory = {".", "."};
    return {};
  }
  // Any ':', '\' or '/' makes the name a path, even when an alias of that name exists.
  if (database.find_first_of(":\\/") != std::string_view::npos) {
    std::optional<std::string> native = codepage::nativePath(database);
    if (!native) return fail(Code::kInvalidArgument, quoted(database), narv::detailText(Detail::kNameNotCp932));
    directory = {*native, std::string(database)};
    return {};
  }
  const narv::Alias* alias = state.alias(database);
  if (alias == nullptr)
    return fail(Code::kUnknownAlias, quoted(database), narv::detailText(Detail::kNoSuchAlias));
  // The entry names the alias's type, so a non-STANDARD alias can be recognized.
  if (alias->type != kStandardType)
    return fail(Code::kInvalidArgument, quoted(database) + " (TYPE = " + alias->type + ")",
                narv::detailText(Detail::kNotDirectoryAlias));
  std::optional<std::string> native = codepage::nativePath(alias->path);
  if (!native) return fail(Code::kInternal);  // the configuration made the path from UTF-8
  directory = {*native, alias->path};
  return {};
}

// The extension is left empty unless the caller asked for extensions.
NarvTableDesc tableRecord(const narv::TableName& table, bool withExtension) {
  NarvTableDesc record;
  copyField(record.name, sizeof record.name, table.name);
  copyField(record.extension, sizeof record.extension, withExtension ? table.extension : std::string());
  return record;
}

}  // namespace

extern "C" {

NARV_API uint32_t NarvVersionNumber(void) { return NARV_VERSION_NUMBER; }

NARV_API NarvResult NarvStartEngine(void) {
  return guarded([]() -> mervo::Status {
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    // A started engine keeps its configuration; the file is not read again.
    if (state.started) return {};
    // Loaded into a local vector, so a failed read leaves the engine stopped and its state as it
    // was.
    std::vector<narv::Alias> aliases;
    if (mervo::Status status = narv::loadConfiguration(aliases); !status.ok()) return status;
    state.aliases = std::move(aliases);
    state.started = true;
    return {};
  });
}

NARV_API NarvResult NarvStopEngine(void) {
  return guarded([]() -> mervo::Status {
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    // Every handle and callback is dropped. lastHandle is kept, so later handles go on counting
    // from it.
    state.started = false;
    state.aliases.clear();
    state.sessions.clear();
    state.lists.clear();
    state.callbacks.clear();
    return {};
  });
}

NARV_API int32_t NarvEngineStarted(void) {
  Engine& state = engine();
  std::lock_guard lock(state.mutex);
  return state.started ? 1 : 0;
}

NARV_API NarvResult NarvOpenSession(const char* name, NarvHandle* session) {
  return guarded([&]() -> mervo::Status {
    (void)name;  // a label only; sessions are told apart by their handles
    if (session == nullptr) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    if (!state.started) return fail(Code::kEngineNotStarted);
    const NarvHandle handle = state.newHandle();
    state.sessions.insert(handle);
    *session = handle;
    return {};
  });
}

NARV_API NarvResult NarvCloseSession(NarvHandle session) {
  return guarded([&]() -> mervo::Status {
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    if (state.sessions.erase(session) == 0) return fail(Code::kInvalidHandle);
    // Table lists carry the session that made them and close with it.
    std::erase_if(state.lists, [&](const auto& entry) { return entry.second.session == session; });
    return {};
  });
}

NARV_API NarvResult NarvListDatabases(NarvHandle* list) {
  return guarded([&]() -> mervo::Status {
    if (list == nullptr) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    if (!state.started) return fail(Code::kEngineNotStarted);
    std::vector<NarvDatabaseDesc> records;
    for (const narv::Alias& alias : state.aliases) records.push_back(describe(alias));
    const NarvHandle handle = state.newHandle();
    state.lists[handle] = List{0, std::move(records), 0};
    *list = handle;
    return {};
  });
}

NARV_API NarvResult NarvFetchNext(NarvHandle list, uint32_t lock, void* record, void* properties) {
  return guarded([&]() -> mervo::Status {
    if (lock != 0 || properties != nullptr || record == nullptr) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard guard(state.mutex);
    auto found = state.lists.find(list);
    if (found == state.lists.end()) return fail(Code::kInvalidHandle);
    List& open = found->second;
    return std::visit(
        [&](const auto& records) -> mervo::Status {
          // Past the last record, every call answers end of list and the position stays where it
          // is.
          if (open.next >= records.size()) return fail(Code::kEndOfList);
          // record must point at a struct of the list's kind: the copy is that kind's size, 357
          // bytes for a database list.
          std::memcpy(record, &records[open.next++], sizeof records[0]);
          return {};
        },
        open.records);
  });
}

NARV_API NarvResult NarvCloseList(NarvHandle* list) {
  return guarded([&]() -> mervo::Status {
    if (list == nullptr) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    // *list is set to 0 only when a handle was closed, so a failed call leaves it as it was.
    if (state.lists.erase(*list) == 0) return fail(Code::kInvalidHandle);
    *list = 0;
    return {};
  });
}

NARV_API NarvResult NarvDescribeDatabase(const char* name, NarvDatabaseDesc* desc) {
  return guarded([&]() -> mervo::Status {
    if (name == nullptr || desc == nullptr) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    if (!state.started) return fail(Code::kEngineNotStarted);
    // The name is matched by bytes against alias names only; a path is not accepted here.
    const narv::Alias* alias = state.alias(name);
    if (alias == nullptr)
      return fail(Code::kUnknownAlias, quoted(name), narv::detailText(Detail::kNoSuchAlias));
    *desc = describe(*alias);
    return {};
  });
}

NARV_API NarvResult NarvListTables(NarvHandle session, const char* database, const char* pattern,
                                   int32_t extensions, int32_t systemTables, NarvHandle* list) {
  return guarded([&]() -> mervo::Status {
    // The checks run in this order: arguments, engine, session, pattern, database. The first
    // failure is returned.
    if (database == nullptr || list == nullptr || systemTables != 0) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    if (!state.started) return fail(Code::kEngineNotStarted);
    if (state.sessions.count(session) == 0) return fail(Code::kInvalidHandle);

    std::string wildcard = "*";
    // A null or empty pattern means every table. Any other pattern is converted to UTF-8 so it can
    // match the native file names.
    if (pattern != nullptr && pattern[0] != '\0') {
      std::optional<std::string> utf8 = codepage::cp932ToUtf8(pattern);
      if (!utf8) return fail(Code::kInvalidArgument, quoted(pattern), narv::detailText(Detail::kNameNotCp932));
      wildcard = std::move(*utf8);
    }
    Directory directory;
    if (mervo::Status status = resolveDatabase(state, database, directory); !status.ok()) return status;
    std::vector<narv::TableName> tables;
    if (mervo::Status status = narv::listTables(directory.native, directory.shown, wildcard, tables);
        !status.ok())
      return status;

    std::vector<NarvTableDesc> records;
    records.reserve(tables.size());
    for (const narv::TableName& table : tables) records.push_back(tableRecord(table, extensions != 0));
    const NarvHandle handle = state.newHandle();
    // The list is tied to the session, so closing the session also closes it.
    state.lists[handle] = List{session, std::move(records), 0};
    *list = handle;
    return {};
  });
}

NARV_API NarvResult NarvRegisterCallback(NarvHandle list, uint32_t type, uint32_t clientData,
                                         uint16_t bufferLength, void* buffer, NarvCallbackFn fn) {
  return guarded([&]() -> mervo::Status {
    // Registering needs neither a started engine nor a session.
    if (list != 0) return fail(Code::kInvalidArgument);
    Engine& state = engine();
    std::lock_guard lock(state.mutex);
    // A null function removes any registration of this type, and succeeds even when none existed.
    if (fn == nullptr) {
      state.callbacks.erase(type);
      return {};
    }
    if (buffer == nullptr && bufferLength != 0) return fail(Code::kInvalidArgument);
    // A second registration of the same type replaces the first.
    state.callbacks[type] = Registration{clientData, bufferLength, buffer, fn};
    return {};
  });
}

NARV_API int32_t NarvCallbackRegistered(uint32_t type) {
  Engine& state = engine();
  std::lock_guard lock(state.mutex);
  return state.callbacks.count(type) != 0 ? 1 : 0;
}

NARV_API NarvResult NarvGetErrorText(NarvResult code, char* text, uint32_t size) {
  // Not run through guarded(), so reading a text leaves the latest failure in place. A null or
  // zero-size buffer is refused before anything is written.
  if (text == nullptr || size == 0) return static_cast<NarvResult>(Code::kInvalidArgument);
  const char* found = narv::codeText(code);
  if (found == nullptr) {
    text[0] = '\0';
    return static_cast<NarvResult>(Code::kInvalidArgument);
  }
  // A false from copyOut means the text did not all fit.
  return narv::copyOut(found, text, size) ? 0 : static_cast<NarvResult>(Code::kBufferTooSmall);
}

NARV_API NarvResult NarvGetErrorEntry(NarvResult code, uint16_t index, char* text, uint32_t size) {
  if (text == nullptr || size == 0) return static_cast<NarvResult>(Code::kInvalidArgument);
  // Also kept outside guarded(), so reading entries leaves them in place. text is emptied first,
  // so a missing entry leaves an empty string.
  text[0] = '\0';
  try {
    const std::optional<std::string> entry = narv::errorStore().entry(code, index);
    if (!entry) return static_cast<NarvResult>(Code::kEndOfList);
    return narv::copyOut(*entry, text, size) ? 0 : static_cast<NarvResult>(Code::kBufferTooSmall);
  } catch (...) {
    return static_cast<NarvResult>(Code::kOutOfMemory);
  }
}

// Kept outside guarded() as well: the report adds to the current failure instead of starting from
// a cleared store. A null entry records the code alone.
NARV_API void NarvReportError(NarvResult code, const char* entry) {
  try {
    narv::errorStore().report(code, entry != nullptr ? std::string_view(entry) : std::string_view());
  } catch (...) {
    // Out of memory while keeping an entry: the code is kept, the entry is not.
  }
}

// Forgets the latest failure, so NarvGetErrorEntry then finds no entry for any code.
NARV_API void NarvClearError(void) { narv::errorStore().clear(); }

}  // extern "C"
