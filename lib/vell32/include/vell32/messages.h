// Japanese descriptions of findings, for the problem table and the command-line tool.
#pragma once

#include <string>

#include "paradox/findings.h"

namespace vell {

// A short Japanese phrase for the kind of a finding (UTF-8).
const char* japaneseKind(px::FindingKind kind);

// The whole description of a finding in Japanese (UTF-8): the phrase, and what was expected and
// found as the reader put it. fieldName names the field when the finding is about one.
std::string describeInJapanese(const px::Finding& f, const std::string& fieldName);

// What a verdict level means (UTF-8).
const char* japaneseLevel(unsigned level);

}  // namespace vell
