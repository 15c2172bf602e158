#include "messages.h"

#include <libintl.h>
#include <unistd.h>

#include <clocale>
#include <string>

#include "vell32/messages.h"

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

bool speaksJapanese() {
  // TRANSLATORS: the code of the language of this catalogue.
  static const bool japanese = std::string(tr("en")) == "ja";
  return japanese;
}

std::string describeFinding(const px::Finding& finding) {
  if (!speaksJapanese()) return finding.message();
  std::string where = finding.file.empty() ? std::string() : finding.file + ": ";
  return where + vell::describeInJapanese(finding, "");
}

const char* levelMeaning(unsigned level) {
  if (speaksJapanese()) return vell::japaneseLevel(level);
  switch (level) {
    case 0: return tr("nothing wrong");
    case 1: return tr("a rebuild repairs it, keeping every record");
    case 2: return tr("a rebuild repairs it, setting some records aside");
    case 3: return tr("data is there, but no rebuild can repair it on its own");
    default: return tr("nothing left to repair");
  }
}

}  // namespace vell::cli
