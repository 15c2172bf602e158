// Placeholder exports so that the program's side builds; the engine follows.
#include "narv/narv.h"

#include "paradox/status.h"

namespace {
constexpr NarvResult kNotYet = static_cast<NarvResult>(px::Code::kInternal);
}

extern "C" {
NARV_API NarvResult NarvStartEngine(void) { return kNotYet; }
NARV_API NarvResult NarvStopEngine(void) { return 0; }
NARV_API int32_t NarvEngineStarted(void) { return 0; }
NARV_API NarvResult NarvOpenSession(const char*, NarvHandle*) { return kNotYet; }
NARV_API NarvResult NarvCloseSession(NarvHandle) { return kNotYet; }
NARV_API NarvResult NarvListDatabases(NarvHandle*) { return kNotYet; }
NARV_API NarvResult NarvFetchNext(NarvHandle, uint32_t, void*, void*) { return kNotYet; }
NARV_API NarvResult NarvCloseList(NarvHandle*) { return kNotYet; }
NARV_API NarvResult NarvDescribeDatabase(const char*, NarvDatabaseDesc*) { return kNotYet; }
NARV_API NarvResult NarvListTables(NarvHandle, const char*, const char*, int32_t, int32_t,
                                   NarvHandle*) {
  return kNotYet;
}
NARV_API NarvResult NarvRegisterCallback(NarvHandle, uint32_t, uint32_t, uint16_t, void*,
                                         NarvCallbackFn) {
  return kNotYet;
}
NARV_API int32_t NarvCallbackRegistered(uint32_t) { return 0; }
NARV_API NarvResult NarvGetErrorText(NarvResult, char* text, uint32_t size) {
  if (text != nullptr && size > 0) text[0] = '\0';
  return kNotYet;
}
NARV_API NarvResult NarvGetErrorEntry(NarvResult, uint16_t, char* text, uint32_t size) {
  if (text != nullptr && size > 0) text[0] = '\0';
  return kNotYet;
}
NARV_API void NarvReportError(NarvResult, const char*) {}
NARV_API void NarvClearError(void) {}
}
