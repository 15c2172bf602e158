// Helpers shared by the format library's tests.
#pragma once

#include <string>
#include <vector>

#include "paradox/findings.h"
#include "inspect.h"

namespace pxtest {

// Folder of the real third-party tables; empty when the build did not name one or it is absent.
std::string realFixtures();
// realFixtures() + "/" + relative, or empty when the folder is absent.
std::string realTable(const std::string& relative);

// Damage findings only, as "kind: message" lines (for readable failure output).
std::vector<std::string> damageOf(px::InspectReport& report);
std::vector<std::string> damageOf(px::Findings& findings);
bool hasKind(px::Findings& findings, px::FindingKind kind);

}  // namespace pxtest

#define SKIP_WITHOUT_REAL_FIXTURES()                                                   \
  do {                                                                                 \
    if (pxtest::realFixtures().empty())                                                \
      GTEST_SKIP() << "real fixtures folder not found (CMake cache MERVO_REAL_FIXTURES)"; \
  } while (0)
