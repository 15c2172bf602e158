// The language vell speaks: its messages come from the "vell" gettext catalogue of the locale
// (LANG, LC_ALL, LC_MESSAGES), English where there is none.
#pragma once

#include <string>
#include <string_view>

#include "paradox/findings.h"

namespace vell::cli {

// Picks the locale from the environment and opens the catalogue (beside the program:
// ../share/locale, as installed and as built). Call once, first thing.
void initMessages();

// The message in the operator's language. Source texts are English.
const char* tr(const char* english);

// The library's words for findings (kind names, phrase templates) in the operator's language.
const px::FindingWords& findingWords();

// A finding as one line in the operator's language; fieldName (UTF-8) is written beside the field
// number when not empty.
std::string describeFinding(const px::Finding& finding, std::string_view fieldName = {});

// What a verdict level means, in the operator's language.
const char* levelMeaning(unsigned level);

}  // namespace vell::cli
