// Helpers shared by the format library's tests.
#pragma once

#include <string>
#include <vector>

#include "paradox/findings.h"
#include "paradox/status.h"
#include "support/real_fixtures.h"
#include "verdict.h"
#include "verifier.h"

namespace pxtest {

// The table-utility library's verifier, as its verification runs it, on the table at dbPath: every
// check of the format library over the whole family, the record pass of a rebuild, a level.
// Never writes (no problem list either), so it serves the real tables in place.
px::Status verify(const std::string& dbPath, vell::Verification& out);

// Damage findings only, as "kind: message" lines (for readable failure output).
std::vector<std::string> damageOf(const vell::Verification& v);
std::vector<std::string> damageOf(px::Findings& findings);
bool hasKind(const vell::Verification& v, px::FindingKind kind);
bool hasKind(px::Findings& findings, px::FindingKind kind);

}  // namespace pxtest
