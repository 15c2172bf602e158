/*
 * Implements the shared test helpers. verify finds a table's files through the POSIX file system
 * and runs the full table check with default settings. The other helpers scan findings, either
 * from a verification or from a plain list, for damage messages or for one kind.
 */
#include "test_support.h"

#include "table_files.h"

namespace pxtest {

px::Status verify(const std::string& dbPath, vell::Verification& out) {
  vell::TableFiles table;
  // If the files cannot be located, verify returns that status at once and never runs the check.
  if (px::Status s = vell::locateTable(px::FileSystem::posix(), dbPath, table); !s.ok()) return s;
  return vell::checkTable(table, vell::CheckSettings{}, out);
}

std::vector<std::string> damageOf(const vell::Verification& v) {
  std::vector<std::string> out;
  for (const vell::LevelledFinding& f : v.findings)
    if (f.finding.severity == px::Severity::kDamage) out.push_back(f.finding.message());
  return out;
}

std::vector<std::string> damageOf(px::Findings& findings) {
  std::vector<std::string> out;
  for (const px::Finding& f : findings.list())
    if (f.severity == px::Severity::kDamage) out.push_back(f.message());
  return out;
}

bool hasKind(const vell::Verification& v, px::FindingKind kind) {
  for (const vell::LevelledFinding& f : v.findings)
    if (f.finding.kind == kind) return true;
  return false;
}

bool hasKind(px::Findings& findings, px::FindingKind kind) {
  for (const px::Finding& f : findings.list())
    if (f.kind == kind) return true;
  return false;
}

}  // namespace pxtest
