// Japanese descriptions of findings, for the problem table (the command-line tool has its own
// catalogue).
#pragma once

#include <string>

#include "paradox/findings.h"

namespace vell {

// A short Japanese phrase for the kind of a finding (UTF-8).
const char* japaneseKind(px::FindingKind kind);

// The Japanese template of a phrase (UTF-8), with the English one's placeholders.
const char* japanesePhrase(px::Phrase phrase);

// The Japanese words for findings: japaneseKind and japanesePhrase.
const px::FindingWords& japaneseWords();

// The whole description of a finding in Japanese (UTF-8), without the file's name (the problem
// table has a column for it): the kind, where, what was expected and found. fieldName is written
// beside the field number when the finding is about one.
std::string describeInJapanese(const px::Finding& f, const std::string& fieldName);

}  // namespace vell
