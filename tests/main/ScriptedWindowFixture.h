// The window with scripted stand-ins in front of the engine and the table-utility library. Calls
// that a test does not script go on to the real libraries; every call is logged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ScriptedSeams.h"
#include "WindowFixture.h"
#include "mervo/status.h"

inline std::uint16_t StatusOf(mervo::Code code) { return static_cast<std::uint16_t>(code); }

class ScriptedWindowTest : public WindowTest {
 protected:
  // The default display's text for the failure EngineCheck raises for status (UTF-8).
  static std::string EngineErrorBox(std::uint16_t status);
  // Scripts the verify call's answer: status 0 with level.
  static void VerifyGives(std::uint32_t level);
  // Scripts a status for the next call of function.
  static void Fails(const std::string& function, mervo::Code code);
  // Scripts the rest of a rebuild that works: counts, fill, rebuild.
  static void RebuildWorks(const std::array<std::uint16_t, 7>& counts = {2, 1, 0, 0, 0, 0, 0});
  // The logged Vell calls without their arguments, in order: "VellExit", "VellInit" ...
  static std::vector<std::string> VellCallNames();

  seams::Scope seams_;
};
