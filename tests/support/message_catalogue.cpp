/*
 * Reads a gettext .po file into a map: quoted text after msgid, after msgstr and on each following
 * quoted line is appended to whichever was named last, and the pair is stored when the next msgid
 * begins or input ends.
 */
#include "support/message_catalogue.h"

#include <fstream>

namespace mervo::test {

std::map<std::string, std::string> readMessageCatalogue(const std::string& path) {
  std::ifstream in(path);
  std::map<std::string, std::string> out;
  std::string msgid, msgstr, *into = nullptr;
  const auto keep = [&] {
    if (!msgid.empty()) out[msgid] = msgstr;
    msgid.clear();
    msgstr.clear();
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("msgid \"", 0) == 0) {
      keep();
      into = &msgid;
      line = line.substr(6);
    } else if (line.rfind("msgstr \"", 0) == 0) {
      into = &msgstr;
      line = line.substr(7);
    } else if (line.empty() || line[0] != '"') {
      continue;
    }
    // Only the surrounding quotes are dropped; escapes such as \" stay as written.
    if (into != nullptr && line.size() >= 2) *into += line.substr(1, line.size() - 2);
  }
  keep();
  return out;
}

}  // namespace mervo::test
