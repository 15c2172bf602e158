// Helpers shared by the format library's tests.
#pragma once

#include <string>
#include <vector>

#include "paradox/findings.h"
#include "inspect.h"
#include "support/real_fixtures.h"

namespace pxtest {

// Damage findings only, as "kind: message" lines (for readable failure output).
std::vector<std::string> damageOf(px::InspectReport& report);
std::vector<std::string> damageOf(px::Findings& findings);
bool hasKind(px::Findings& findings, px::FindingKind kind);

}  // namespace pxtest
