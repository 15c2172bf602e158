// The language vell speaks: its messages come from the "vell" gettext catalogue of the locale
// (LANG, LC_ALL, LC_MESSAGES), English where there is none.
#pragma once

#include <string>

#include "paradox/findings.h"

namespace vell::cli {

// Picks the locale from the environment and opens the catalogue (beside the program:
// ../share/locale, as installed and as built). Call once, first thing.
void initMessages();

// The message in the operator's language. Source texts are English.
const char* tr(const char* english);

// Whether the catalogue in use is Japanese: the library's findings then come in Japanese too.
bool speaksJapanese();

// A finding as one line in the operator's language.
std::string describeFinding(const px::Finding& finding);

// What a verdict level means, in the operator's language.
const char* levelMeaning(unsigned level);

}  // namespace vell::cli
