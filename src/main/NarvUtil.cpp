#include "main/NarvUtil.h"

#include "utility/Vell32.h"
#include "engine/Engine.h"

namespace {
// The engine callback type that the table-utility library's work may leave registered.
constexpr std::uint32_t kUtilityCallbackType = 23;
}  // namespace

TNarvUtil::TNarvUtil() : CallbackBuffer{}, SessionHandle(0) {
  EngineCheck(VellInit(&SessionHandle));
}

void TNarvUtil::Destroy() {
  const std::uint16_t status = VellExit(SessionHandle);
  delete this;
  EngineCheck(status);
}

void TNarvUtil::ClearEngineCallback() {
  EngineCheck(RegisterCallback(0, kUtilityCallbackType, 0, sizeof CallbackBuffer, CallbackBuffer,
                               nullptr));
}
