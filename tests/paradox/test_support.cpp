#include "test_support.h"

#include <sys/stat.h>

namespace pxtest {

std::string realFixtures() {
  const std::string dir = MERVO_REAL_FIXTURES;
  struct stat st {};
  if (dir.empty() || ::stat((dir + "/MANIFEST.md").c_str(), &st) != 0) return {};
  return dir;
}

std::string realTable(const std::string& relative) {
  const std::string dir = realFixtures();
  return dir.empty() ? std::string() : dir + "/" + relative;
}

std::vector<std::string> damageOf(px::Findings& findings) {
  std::vector<std::string> out;
  for (const px::Finding& f : findings.list())
    if (f.severity == px::Severity::kDamage) out.push_back(f.message());
  return out;
}

std::vector<std::string> damageOf(px::InspectReport& report) { return damageOf(report.findings); }

bool hasKind(px::Findings& findings, px::FindingKind kind) {
  for (const px::Finding& f : findings.list())
    if (f.kind == kind) return true;
  return false;
}

}  // namespace pxtest
