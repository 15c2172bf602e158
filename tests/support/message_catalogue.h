// The tool's message catalogues as the tests read them: a gettext .po file's msgid and msgstr
// pairs.
#pragma once

#include <map>
#include <string>

namespace mervo::test {

// Each msgid of the .po file at `path` with its msgstr, continuation lines joined; the header
// entry (the empty msgid) left out. Empty when the file cannot be read.
std::map<std::string, std::string> readMessageCatalogue(const std::string& path);

}  // namespace mervo::test
