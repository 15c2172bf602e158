#include "test_support.h"

namespace pxtest {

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
