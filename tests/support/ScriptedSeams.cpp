/*
 * Defines extern "C" functions with the same names as the engine and table-utility entry points,
 * so the program's calls reach them first. Each one logs its call into one process-wide State,
 * then asks scripted() for the next queued entry for that function. A reply supplies the status
 * and any outputs. An empty queue or a pass-through entry forwards the call to the next definition
 * found with dlsym(RTLD_NEXT). On either path the returned status is written back into the logged
 * call, and tests drive all of this through Script, PassThrough, OnCall and Reset and read the log
 * back through Calls, CallTexts and CallsOf.
 */
#include "ScriptedSeams.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "utility/Vell32.h"

namespace seams {
namespace {

// One State is shared by all the functions. scripts maps a function name to a FIFO of entries,
// where nullopt means pass through. calls is the log in call order. observer is the callback set
// with OnCall.
struct State {
  std::map<std::string, std::deque<std::optional<Reply>>> scripts;
  std::vector<Call> calls;
  std::function<void(const Call&)> observer;
  // The counts of the latest VellGetCRTblDescCount, for the size of group 7's array.
  std::uint16_t optDataCount = 0;
};

// A function-local static is built on first use, so State exists whenever the first call arrives.
State& state() {
  static State s;
  return s;
}

// The reply scripted for this call of function, or nullopt to go on to the real library. The
// call is logged by then; the observer sees it here.
std::optional<Reply> scripted(const char* function) {
  // The observer is copied before it runs, so an observer that calls OnCall or Reset replaces the
  // stored function without destroying the one that is running. The caller has always logged a
  // call just before this, so back() exists.
  if (state().observer) {
    const std::function<void(const Call&)> observer = state().observer;
    observer(state().calls.back());
  }
  // operator[] creates an empty queue for an unscripted function, which yields nullopt and sends
  // the call to the real library.
  auto& queue = state().scripts[function];
  if (queue.empty()) return std::nullopt;
  // The front entry may itself be nullopt from PassThrough; it is used up and the call still goes
  // to the real library.
  std::optional<Reply> reply = queue.front();
  queue.pop_front();
  return reply;
}

template <class Fn>
Fn real(const char* name) {
  // RTLD_NEXT finds the next definition after this object in lookup order, so the call reaches the
  // real library and not this function again.
  void* symbol = dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "scripted seam: the real %s is not linked into this test\n", name);
    // With no real definition linked there is nothing to forward to, so the process aborts with a
    // message instead of calling through a null pointer.
    std::abort();
  }
  return reinterpret_cast<Fn>(symbol);
}

std::string quoted(const char* text) {
  // Null is printed without quotes, so a null string stays distinguishable from the text "null".
  return text == nullptr ? std::string("null") : "\"" + std::string(text) + "\"";
}
std::string pointer(const void* p) { return p == nullptr ? "null" : "set"; }

// The returned reference is valid only until the next push_back, so callers set extra fields on it
// at once and reach the entry later by index.
Call& logCall(std::string text, std::uint16_t session = 0) {
  Call call;
  call.text = std::move(text);
  call.session = session;
  state().calls.push_back(std::move(call));
  return state().calls.back();
}

// Copies sizeof(CRTblDesc) bytes as handed in, before the call can change them; a null descriptor
// gives an empty vector.
std::vector<std::uint8_t> descriptorBytes(const void* desc) {
  if (desc == nullptr) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(desc);
  return std::vector<std::uint8_t>(bytes, bytes + sizeof(CRTblDesc));
}

// What the real fill does to memory: writes every element of every group array (group 7 as many
// as the latest count query gave it).
void fillArrays(const CRTblDesc& d) {
  // The group arrays are held in the descriptor as 32-bit addresses and are turned back into
  // pointers below.
  const std::array<std::uint32_t, kCRTblGroupCount> arrays = {
      d.fieldArray,  d.indexArray,    d.securityArray, d.validityArray,
      d.refIntArray, d.optParamArray, d.optDataArray};
  // The descriptor holds no count for group 7, so its count comes from the latest successful count
  // query.
  const std::array<std::uint16_t, kCRTblGroupCount> counts = {
      d.fieldCount,  d.indexCount,    d.securityCount, d.validityCount,
      d.refIntCount, d.optParamCount, state().optDataCount};
  for (std::size_t g = 0; g < kCRTblGroupCount; ++g) {
    // A zero address means the group has no array, so nothing is written for it.
    if (arrays[g] == 0) continue;
    // Each group gets count times its element size in bytes; for example, fieldCount 3 writes 3 *
    // kCRTblElementSize[0] bytes at fieldArray.
    std::memset(reinterpret_cast<void*>(static_cast<std::uintptr_t>(arrays[g])), 0xA5,
                counts[g] * kCRTblElementSize[g]);
  }
}

}  // namespace

// Entries are appended, so several replies for one function are used in call order.
void Script(const std::string& function, const Reply& reply) {
  state().scripts[function].push_back(reply);
}

void PassThrough(const std::string& function, int calls) {
  // Each entry lets one call through; for example, PassThrough("VellInit", 2) followed by Script
  // makes the third VellInit call the scripted one.
  for (int i = 0; i < calls; ++i) state().scripts[function].push_back(std::nullopt);
}

void OnCall(std::function<void(const Call&)> observer) { state().observer = std::move(observer); }

// optDataCount is cleared too, so a later fill never uses a count from an earlier test.
void Reset() {
  state().scripts.clear();
  state().calls.clear();
  state().observer = nullptr;
  state().optDataCount = 0;
}

const std::vector<Call>& Calls() { return state().calls; }

std::vector<std::string> CallTexts(const std::string& prefix) {
  std::vector<std::string> texts;
  // Plain prefix match: "Vell" selects every table-utility call and "VellInit" selects only that
  // function.
  for (const Call& c : state().calls)
    if (c.text.compare(0, prefix.size(), prefix) == 0) texts.push_back(c.text);
  return texts;
}

std::vector<Call> CallsOf(const std::string& function) {
  std::vector<Call> found;
  // The name must be followed by "(", so "NarvFetch" does not match NarvFetchNext.
  for (const Call& c : state().calls)
    if (c.text.compare(0, function.size() + 1, function + "(") == 0) found.push_back(c);
  return found;
}

}  // namespace seams

using seams::logCall;
using seams::scripted;
using seams::quoted;
using seams::pointer;
using seams::real;

extern "C" {

// ---- the Narv engine ----

NarvResult NarvListDatabases(NarvHandle* list) {
  // The index is taken before logging and used afterwards because the observer or the real call
  // may log more calls and move the vector's elements, which would leave a reference dangling.
  const std::size_t at = seams::state().calls.size();
  logCall("NarvListDatabases(" + pointer(list) + ")");
  NarvResult status;
  // A scripted reply gives back only its status; *list is not written.
  if (auto reply = scripted("NarvListDatabases")) status = reply->status;
  else status = real<decltype(&NarvListDatabases)>("NarvListDatabases")(list);
  seams::state().calls[at].status = status;
  return status;
}

NarvResult NarvFetchNext(NarvHandle list, uint32_t lock, void* record, void* properties) {
  const std::size_t at = seams::state().calls.size();
  logCall("NarvFetchNext(" + std::to_string(list) + ", " + std::to_string(lock) + ", " +
      pointer(record) + ", " + pointer(properties) + ")");
  NarvResult status;
  if (auto reply = scripted("NarvFetchNext")) {
    status = reply->status;
    // The record is copied only on success, with a scripted record and a non-null buffer;
    // otherwise the buffer is left untouched.
    if (status == 0 && reply->record && record != nullptr)
      std::memcpy(record, &*reply->record, sizeof(NarvDatabaseDesc));
  } else {
    status = real<decltype(&NarvFetchNext)>("NarvFetchNext")(list, lock, record, properties);
  }
  seams::state().calls[at].status = status;
  return status;
}

NarvResult NarvCloseList(NarvHandle* list) {
  const std::size_t at = seams::state().calls.size();
  // Logs the handle the pointer holds, or null.
  logCall("NarvCloseList(" + (list == nullptr ? std::string("null") : std::to_string(*list)) + ")");
  NarvResult status;
  if (auto reply = scripted("NarvCloseList")) status = reply->status;
  else status = real<decltype(&NarvCloseList)>("NarvCloseList")(list);
  seams::state().calls[at].status = status;
  return status;
}

NarvResult NarvDescribeDatabase(const char* name, NarvDatabaseDesc* desc) {
  const std::size_t at = seams::state().calls.size();
  logCall("NarvDescribeDatabase(" + quoted(name) + ")");
  NarvResult status;
  if (auto reply = scripted("NarvDescribeDatabase")) {
    status = reply->status;
    if (status == 0 && reply->record && desc != nullptr) *desc = *reply->record;
  } else {
    status = real<decltype(&NarvDescribeDatabase)>("NarvDescribeDatabase")(name, desc);
  }
  seams::state().calls[at].status = status;
  return status;
}

NarvResult NarvRegisterCallback(NarvHandle list, uint32_t type, uint32_t clientData,
                                uint16_t bufferLength, void* buffer, NarvCallbackFn fn) {
  const std::size_t at = seams::state().calls.size();
  logCall("NarvRegisterCallback(" + std::to_string(list) + ", " + std::to_string(type) + ", " +
      std::to_string(clientData) + ", " + std::to_string(bufferLength) + ", " + pointer(buffer) +
      ", " + (fn == nullptr ? "null" : "set") + ")")
      .buffer = buffer;
  NarvResult status;
  if (auto reply = scripted("NarvRegisterCallback")) status = reply->status;
  else
    status = real<decltype(&NarvRegisterCallback)>("NarvRegisterCallback")(
        list, type, clientData, bufferLength, buffer, fn);
  seams::state().calls[at].status = status;
  return status;
}

// ---- the table-utility library ----

VellResult VellInit(uint16_t* session) {
  const std::size_t at = seams::state().calls.size();
  logCall("VellInit(" + pointer(session) + ")");
  VellResult status;
  if (auto reply = scripted("VellInit")) {
    status = reply->status;
    // On scripted success the handle written is reply.session, which is 1 unless the script sets
    // it.
    if (status == 0 && session != nullptr) *session = reply->session;
  } else {
    status = real<decltype(&VellInit)>("VellInit")(session);
  }
  seams::Call& call = seams::state().calls[at];
  call.status = status;
  // storedSession is the handle the program received on either path, so later calls' session
  // values can be checked against it.
  if (status == 0 && session != nullptr) call.storedSession = *session;
  return status;
}

VellResult VellExit(uint16_t session) {
  const std::size_t at = seams::state().calls.size();
  // The session goes into Call.session and stays out of the text.
  logCall("VellExit()", session);
  VellResult status;
  if (auto reply = scripted("VellExit")) status = reply->status;
  else status = real<decltype(&VellExit)>("VellExit")(session);
  seams::state().calls[at].status = status;
  return status;
}

VellResult VellVerifyTable(uint16_t session, const char* tablePath, const char* tableType,
                           const char* verifyTable, uint32_t reserved1, uint32_t reserved2,
                           uint32_t* level) {
  const std::size_t at = seams::state().calls.size();
  logCall("VellVerifyTable(" + quoted(tablePath) + ", " + quoted(tableType) + ", " +
          quoted(verifyTable) + ", " + std::to_string(reserved1) + ", " +
          std::to_string(reserved2) + ", " + pointer(level) + ")",
      session);
  VellResult status;
  if (auto reply = scripted("VellVerifyTable")) {
    status = reply->status;
    // On scripted success the verdict comes from reply.level; on failure *level is left alone.
    if (status == 0 && level != nullptr) *level = reply->level;
  } else {
    status = real<decltype(&VellVerifyTable)>("VellVerifyTable")(
        session, tablePath, tableType, verifyTable, reserved1, reserved2, level);
  }
  seams::state().calls[at].status = status;
  return status;
}

VellResult VellGetCRTblDescCount(uint16_t session, const char* tablePath, uint16_t* c1,
                                 uint16_t* c2, uint16_t* c3, uint16_t* c4, uint16_t* c5,
                                 uint16_t* c6, uint16_t* c7) {
  const std::size_t at = seams::state().calls.size();
  // The seven out pointers are gathered in group order so that logging and storing can loop over
  // them.
  const std::array<uint16_t*, 7> out = {c1, c2, c3, c4, c5, c6, c7};
  std::string text = "VellGetCRTblDescCount(" + quoted(tablePath);
  for (uint16_t* p : out) text += ", " + pointer(p);
  logCall(text + ")", session);
  VellResult status;
  if (auto reply = scripted("VellGetCRTblDescCount")) {
    status = reply->status;
    if (status == 0)
      for (std::size_t g = 0; g < out.size(); ++g)
        if (out[g] != nullptr) *out[g] = reply->counts[g];
  } else {
    status = real<decltype(&VellGetCRTblDescCount)>("VellGetCRTblDescCount")(
        session, tablePath, c1, c2, c3, c4, c5, c6, c7);
  }
  // This runs after both paths, so a real count query also sets the group 7 count that a scripted
  // fill uses; a failure or a null c7 keeps the previous value.
  if (status == 0 && c7 != nullptr) seams::state().optDataCount = *c7;
  seams::state().calls[at].status = status;
  return status;
}

VellResult VellFillCRTblDesc(uint16_t session, void* desc, const char* tablePath,
                             uint32_t reserved) {
  const std::size_t at = seams::state().calls.size();
  // The descriptor's bytes are captured before the call can fill it.
  logCall("VellFillCRTblDesc(" + pointer(desc) + ", " + quoted(tablePath) + ", " +
          std::to_string(reserved) + ")",
      session)
      .descriptor = seams::descriptorBytes(desc);
  VellResult status;
  if (auto reply = scripted("VellFillCRTblDesc")) {
    status = reply->status;
    // With fillArrays false, a scripted success returns without touching any memory.
    if (status == 0 && reply->fillArrays && desc != nullptr)
      seams::fillArrays(*static_cast<const CRTblDesc*>(desc));
  } else {
    status = real<decltype(&VellFillCRTblDesc)>("VellFillCRTblDesc")(session, desc, tablePath,
                                                                     reserved);
  }
  seams::state().calls[at].status = status;
  return status;
}

VellResult VellRebuildTable(uint16_t session, const char* tablePath, const char* tableType,
                            const char* backupTable, const char* keyViolTable,
                            const char* problemTable, void* desc) {
  const std::size_t at = seams::state().calls.size();
  logCall("VellRebuildTable(" + quoted(tablePath) + ", " + quoted(tableType) + ", " +
          quoted(backupTable) + ", " + quoted(keyViolTable) + ", " + quoted(problemTable) + ", " +
          pointer(desc) + ")",
      session)
      .descriptor = seams::descriptorBytes(desc);
  VellResult status;
  if (auto reply = scripted("VellRebuildTable")) status = reply->status;
  else
    status = real<decltype(&VellRebuildTable)>("VellRebuildTable")(
        session, tablePath, tableType, backupTable, keyViolTable, problemTable, desc);
  seams::state().calls[at].status = status;
  return status;
}

}  // extern "C"
