// Scripted stand-ins in front of the Narv engine and the table-utility library, for the failure
// paths that the real libraries cannot be made to take (a list that breaks off mid-way, a
// session that will not close, a verdict level the library never gives ...).
//
// Linked into a test program as objects, they define the same extern "C" functions as libnarv
// and libvell32, so the program's calls land here first. Every call is logged with its
// arguments. A call with nothing scripted for it goes on to the real library (found with
// dlsym(RTLD_NEXT)), so a test scripts only the one call it needs to fail and the rest of the
// run stays real.
//
// Stood in front of: NarvListDatabases, NarvFetchNext, NarvCloseList, NarvDescribeDatabase,
// NarvRegisterCallback and all six Vell functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "narv/narv.h"
#include "vell32/vell32.h"

namespace seams {

// What a scripted call does instead of going on to the real library.
struct Reply {
  std::uint16_t status = 0;
  // VellInit: the handle stored when status is 0.
  std::uint16_t session = 1;
  // VellVerifyTable: the level stored when status is 0.
  std::uint32_t level = 0;
  // VellGetCRTblDescCount: the seven counts stored when status is 0.
  std::array<std::uint16_t, 7> counts{};
  // NarvFetchNext, NarvDescribeDatabase: the record stored when status is 0.
  std::optional<NarvDatabaseDesc> record;
  // VellFillCRTblDesc with status 0: write every byte of every group array the descriptor
  // points to (count x element size; group 7 with the count the latest count query gave), as the
  // library does.
  bool fillArrays = true;
};

// One call as it reached the stand-in.
struct Call {
  // Name and arguments, session handle left out: VellVerifyTable("D:\A.DB", "PARADOX",
  // "VERIFY.DB", 0, 0). Strings stand between quotes as given; pointers as null/set.
  std::string text;
  // The session handle passed (Vell functions other than VellInit).
  std::uint16_t session = 0;
  // VellInit: the handle stored, when the call succeeded.
  std::uint16_t storedSession = 0;
  // The status the program got back.
  std::uint16_t status = 0;
  // VellFillCRTblDesc, VellRebuildTable: the 682 descriptor bytes as handed in.
  std::vector<std::uint8_t> descriptor;
  // NarvRegisterCallback: the buffer passed.
  const void* buffer = nullptr;
};

// Queues, for the next call of function that has not been scripted yet, a reply...
void Script(const std::string& function, const Reply& reply);
// ... or a pass-through to the real library (to let earlier calls be real).
void PassThrough(const std::string& function, int calls = 1);
// Runs observer at every call, once it is logged and before it is answered (to look at the
// program's state at that moment). Reset removes it.
void OnCall(std::function<void(const Call&)> observer);
// Forgets every script, every logged call and the observer.
void Reset();

const std::vector<Call>& Calls();
// The texts of the logged calls whose name starts with prefix ("Vell", "Narv", "VellInit").
std::vector<std::string> CallTexts(const std::string& prefix = "");
// The logged calls of one function, in order.
std::vector<Call> CallsOf(const std::string& function);

// Resets in its constructor and destructor, so no script outlives its test.
struct Scope {
  Scope() { Reset(); }
  ~Scope() { Reset(); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

}  // namespace seams
