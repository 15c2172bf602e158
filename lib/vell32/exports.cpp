// The exported functions: argument checks and the guard, nothing else. The work is done in
// operations.cpp.
#include <mutex>
#include <new>
#include <string>

#include "paradox/status.h"
#include "session.h"
#include "vell32/operations.h"
#include "vell32/vell32.h"

namespace {

// The caller's sink for failures (VellSetErrorSink); none until one is set.
class ErrorSink {
 public:
  // Set under the lock, so report always reads a sink and its context as a pair.
  void set(VellErrorSink fn, void* context) {
    std::lock_guard lock(mutex_);
    fn_ = fn;
    context_ = context;
  }
  // One report per failure: what failed and where, or the function's name when nothing more is
  // known. Never throws.
  void report(VellResult code, const char* entry) noexcept {
    // Both are copied under the lock, and the sink is called after it is released. A sink may
    // therefore call VellSetErrorSink without deadlocking, and a null sink turns reporting off.
    VellErrorSink fn;
    void* context;
    {
      std::lock_guard lock(mutex_);
      fn = fn_;
      context = context_;
    }
    if (fn != nullptr) fn(context, code, entry);
  }

 private:
  std::mutex mutex_;
  VellErrorSink fn_ = nullptr;
  void* context_ = nullptr;
};

// A function-local static: built on first use, shared by every export.
ErrorSink& errorSink() {
  static ErrorSink sink;
  return sink;
}

// No exception leaves an exported function; every export goes through here.
template <class Body>
VellResult guarded(const char* function, Body&& body) noexcept {
  px::Status s;
  try {
    s = body();
  } catch (const std::bad_alloc&) {
    s.code = px::Code::kOutOfMemory;  // allocate nothing more here
  } catch (...) {
    s.code = px::Code::kInternal;
  }
  // The px::Code becomes the returned VellResult directly, for success and failure alike.
  const auto code = static_cast<VellResult>(s.code);
  if (!s.ok()) {
    try {
      // If building the message throws, the catch below reports the bare function name instead, so
      // a failure is still reported.
      const std::string entry = s.where.empty() && s.what.empty() ? std::string(function) : s.message();
      errorSink().report(code, entry.c_str());
    } catch (...) {
      errorSink().report(code, function);
    }
  }
  return code;
}

px::Status nullArgument(const char* function, const char* argument) {
  return px::Status::failure(px::Code::kInvalidArgument, function,
                             std::string("the argument ") + argument + " is a null pointer");
}

px::Status checkSession(std::uint16_t session) { return vell::SessionRegistry::instance().check(session); }

// Null is tested first, because building a std::string from a null pointer is undefined. The
// comparison is exact and case-sensitive.
px::Status checkTableType(const char* function, const char* tableType) {
  if (tableType == nullptr) return nullArgument(function, "tableType");
  if (std::string(tableType) != "PARADOX")
    return px::Status::failure(px::Code::kBadTableType, function,
                               "the table type must be \"PARADOX\", not \"" + std::string(tableType) + "\"");
  return px::Status::success();
}

// A nonzero value fails, and its value is given in the message.
px::Status reserved(const char* function, const char* argument, std::uint32_t value) {
  if (value == 0) return px::Status::success();
  return px::Status::failure(px::Code::kReservedArgument, function,
                             std::string("the reserved argument ") + argument + " must be 0, not " +
                                 std::to_string(value));
}

}  // namespace

extern "C" {

VELL_API uint32_t VellVersionNumber(void) { return VELL32_VERSION_NUMBER; }

// Not guarded and returns 0 directly: storing the pair cannot fail here.
VELL_API VellResult VellSetErrorSink(VellErrorSink sink, void* context) {
  errorSink().set(sink, context);
  return 0;
}

// open writes the new session number through the caller's pointer.
VELL_API VellResult VellInit(uint16_t* session) {
  return guarded("VellInit", [&] {
    if (session == nullptr) return nullArgument("VellInit", "session");
    return vell::SessionRegistry::instance().open(*session);
  });
}

VELL_API VellResult VellExit(uint16_t session) {
  return guarded("VellExit", [&] { return vell::SessionRegistry::instance().close(session); });
}

// Checks run in order (session, path, type, the pointers, then the reserved values), and the first
// failure is returned. *level is written only when the verify succeeds.
VELL_API VellResult VellVerifyTable(uint16_t session, const char* tablePath, const char* tableType,
                                    const char* verifyTable, uint32_t reserved1, uint32_t reserved2,
                                    uint32_t* level) {
  return guarded("VellVerifyTable", [&] {
    constexpr const char* fn = "VellVerifyTable";
    if (px::Status s = checkSession(session); !s.ok()) return s;
    if (tablePath == nullptr) return nullArgument(fn, "tablePath");
    if (px::Status s = checkTableType(fn, tableType); !s.ok()) return s;
    if (verifyTable == nullptr) return nullArgument(fn, "verifyTable");
    if (level == nullptr) return nullArgument(fn, "level");
    if (px::Status s = reserved(fn, "reserved1", reserved1); !s.ok()) return s;
    if (px::Status s = reserved(fn, "reserved2", reserved2); !s.ok()) return s;
    vell::VerifyReport report;
    vell::VerifyRequest request;
    request.problemTable = verifyTable;
    request.fileSystem = &vell::abiFileSystem();
    px::Status s = vell::verifyTable(tablePath, request, report);
    if (s.ok()) *level = report.level;
    return s;
  });
}

// All seven output pointers are checked before the table is read. They are written only after
// describeCounts succeeds, so a failure leaves every output untouched.
VELL_API VellResult VellGetCRTblDescCount(uint16_t session, const char* tablePath,
                                          uint16_t* fieldCount, uint16_t* indexCount,
                                          uint16_t* securityCount, uint16_t* validityCount,
                                          uint16_t* refIntCount, uint16_t* optParamCount,
                                          uint16_t* optDataCount) {
  return guarded("VellGetCRTblDescCount", [&] {
    constexpr const char* fn = "VellGetCRTblDescCount";
    if (px::Status s = checkSession(session); !s.ok()) return s;
    if (tablePath == nullptr) return nullArgument(fn, "tablePath");
    uint16_t* const outs[] = {fieldCount,  indexCount,    securityCount, validityCount,
                              refIntCount, optParamCount, optDataCount};
    const char* const names[] = {"fieldCount",  "indexCount",    "securityCount", "validityCount",
                                 "refIntCount", "optParamCount", "optDataCount"};
    for (int i = 0; i < 7; ++i)
      if (outs[i] == nullptr) return nullArgument(fn, names[i]);
    vell::DescriptorCounts counts;
    px::Status s = vell::describeCounts(vell::abiFileSystem(), tablePath, counts);
    if (!s.ok()) return s;
    for (int i = 0; i < 7; ++i) *outs[i] = counts.group[i];
    return s;
  });
}

// desc arrives as void* and is used as a CRTblDesc, so the caller's memory must have that layout.
VELL_API VellResult VellFillCRTblDesc(uint16_t session, void* desc, const char* tablePath,
                                      uint32_t reservedArg) {
  return guarded("VellFillCRTblDesc", [&] {
    constexpr const char* fn = "VellFillCRTblDesc";
    if (px::Status s = checkSession(session); !s.ok()) return s;
    if (desc == nullptr) return nullArgument(fn, "desc");
    if (tablePath == nullptr) return nullArgument(fn, "tablePath");
    if (px::Status s = reserved(fn, "reserved", reservedArg); !s.ok()) return s;
    return vell::fillDescriptor(vell::abiFileSystem(), *static_cast<CRTblDesc*>(desc), tablePath);
  });
}

// desc is only read here; rebuildTable is given it as const, and the report is discarded.
VELL_API VellResult VellRebuildTable(uint16_t session, const char* tablePath, const char* tableType,
                                     const char* backupTable, const char* keyViolTable,
                                     const char* problemTable, void* desc) {
  return guarded("VellRebuildTable", [&] {
    constexpr const char* fn = "VellRebuildTable";
    if (px::Status s = checkSession(session); !s.ok()) return s;
    if (tablePath == nullptr) return nullArgument(fn, "tablePath");
    if (px::Status s = checkTableType(fn, tableType); !s.ok()) return s;
    if (backupTable == nullptr) return nullArgument(fn, "backupTable");
    if (keyViolTable == nullptr) return nullArgument(fn, "keyViolTable");
    if (problemTable == nullptr) return nullArgument(fn, "problemTable");
    if (desc == nullptr) return nullArgument(fn, "desc");
    vell::RebuildRequest request;
    request.backupTable = backupTable;
    request.keyViolTable = keyViolTable;
    request.problemTable = problemTable;
    request.fileSystem = &vell::abiFileSystem();
    vell::RebuildReport report;
    return vell::rebuildTable(tablePath, *static_cast<const CRTblDesc*>(desc), request, report);
  });
}

}  // extern "C"
