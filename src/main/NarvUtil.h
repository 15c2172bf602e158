// The program's one table-utility session.
#pragma once

#include <cstdint>

#include "platform/Classes.h"

class TNarvUtil : public TObject {
 public:
  // Opens a table-utility session; raises EDBEngineError when the library cannot open one (then
  // no object results).
  TNarvUtil();
  // Closes the session and frees the object. When closing fails, the object is freed all the
  // same and EDBEngineError follows: nothing is left that could close the session later.
  void Destroy();

  // Removes the engine callback of type 23, whether or not one is registered; raises
  // EDBEngineError when the engine refuses.
  void ClearEngineCallback();

  // Handed to the engine, with its length, by ClearEngineCallback; never read here.
  std::uint8_t CallbackBuffer[268];
  // The library's session handle; verification and rebuild restart the session on it in place.
  std::uint16_t SessionHandle;

 private:
  // Only Destroy frees the object, so that the session is always closed first.
  ~TNarvUtil() override = default;
};
