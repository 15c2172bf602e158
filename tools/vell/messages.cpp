#include "messages.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <string>

namespace vell::cli {
namespace {

constexpr char kDomain[] = "vell";

// ../share/locale from the directory of the running program (/proc/self/exe, not argv[0], which
// a caller may set to anything).
std::string catalogueFolder() {
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return {};
  std::string path(exe, static_cast<std::size_t>(n));
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return path.substr(0, slash) + "/../share/locale";
}

}  // namespace

void initMessages() {
  std::setlocale(LC_ALL, "");
  const std::string folder = catalogueFolder();
  if (!folder.empty()) bindtextdomain(kDomain, folder.c_str());
  bind_textdomain_codeset(kDomain, "UTF-8");
  textdomain(kDomain);
}

const char* tr(const char* english) { return dgettext(kDomain, english); }

namespace {

// The English words of the library, each looked up in the catalogue (the templates are marked for
// it where the library keeps them). The placeholders are filled after the translation.
class TranslatedWords final : public px::FindingWords {
 public:
  std::string_view kind(px::FindingKind k) const override { return translate(px::kindName(k)); }
  std::string_view phrase(px::Phrase p) const override { return translate(px::phraseTemplate(p)); }

 private:
  // The English texts are literals, so each ends in a NUL; the empty one has no message.
  static std::string_view translate(std::string_view english) {
    return english.empty() ? english : std::string_view(tr(english.data()));
  }
};

}  // namespace

const px::FindingWords& findingWords() {
  static const TranslatedWords words;
  return words;
}

std::string describeFinding(const px::Finding& finding, std::string_view fieldName) {
  return px::describe(finding, findingWords(), fieldName);
}

const char* levelMeaning(unsigned level) {
  switch (level) {
    case 0: return tr("nothing wrong");
    case 1: return tr("a rebuild repairs it, keeping every record");
    case 2: return tr("a rebuild repairs it, setting some records aside");
    case 3: return tr("data is there, but no rebuild can repair it on its own");
    default: return tr("nothing left to repair");
  }
}

}  // namespace vell::cli
