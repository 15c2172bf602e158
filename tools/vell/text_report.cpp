#include "text_report.h"

#include <string>

#include "exit_status.h"
#include "field_names.h"
#include "messages.h"

namespace vell::cli {
namespace {

unsigned long long ull(std::uint64_t n) { return static_cast<unsigned long long>(n); }

void printFindings(const vell::VerifyReport& verdict, std::size_t max, std::FILE* out) {
  const std::vector<vell::LevelledFinding>& findings = verdict.findings;
  const FieldNames names(verdict);
  std::size_t shown = 0;
  for (const vell::LevelledFinding& lf : findings) {
    if (shown == max) {
      std::fprintf(out, tr("  ... and %zu more\n"), findings.size() - shown);
      break;
    }
    std::fprintf(out, "  [%u] %s\n", lf.level, describeFinding(lf.finding, names.of(lf.finding)).c_str());
    ++shown;
  }
}

void printVerdict(const TableResult& r, const Options& o, std::FILE* out) {
  const vell::VerifyReport& v = r.verdict;
  std::fprintf(out, tr("%s: level %u (%s), %llu records\n"), r.target.path.c_str(), v.level, levelMeaning(v.level),
               ull(v.records));
  if (o.quiet) return;
  printFindings(v, o.maxFindings, out);
  if (o.dryRun) {
    if (v.interruptedRebuild)
      std::fprintf(out, "%s\n",
                   tr("  an interrupted rebuild waits to be finished or undone: the next run "
                      "without -n settles it"));
  } else if (!v.problemTablePath.empty()) {
    std::fprintf(out, tr("  problem list: %s\n"), v.problemTablePath.c_str());
  } else if (!v.problemTableNote.empty()) {  // neither: nothing to list
    std::fprintf(out, tr("  the problem list could not be written: %s\n"), v.problemTableNote.c_str());
  }
}

void printRebuild(const TableResult& r, const Options& o, std::FILE* out) {
  const vell::RebuildReport& b = *r.rebuild;
  std::fprintf(out, tr("%s: rebuilt: %llu records kept, %llu key violations, %llu problem records"),
               r.target.path.c_str(), ull(b.recordsKept), ull(b.keyViolations), ull(b.problemRecords));
  if (b.recordsLost > 0) std::fprintf(out, tr(", %llu records lost where the file was cut"), ull(b.recordsLost));
  std::fputc('\n', out);
  if (o.quiet) return;
  std::fprintf(out, tr("  rebuild folder: %s\n"), b.folder.c_str());
  for (const std::string& f : b.backupFiles) std::fprintf(out, tr("  backup: %s\n"), f.c_str());
  for (const std::string& f : b.keyViolFiles) std::fprintf(out, tr("  key violations: %s\n"), f.c_str());
  for (const std::string& f : b.problemFiles) std::fprintf(out, tr("  problem records: %s\n"), f.c_str());
}

}  // namespace

int refuseNonTable(const Target& t, std::FILE* err) {
  std::fprintf(err, tr("vell: %s: not a Paradox table\n"), t.path.c_str());
  return kExitFailed;
}

std::string statusText(const px::Status& s) {
  char code[16];
  std::snprintf(code, sizeof code, "$%04X", static_cast<unsigned>(s.code));
  return s.message() + " (" + tr("error") + " " + code + ")";
}

void printVerdictOf(const TableResult& r, const Options& o, std::FILE* out) { printVerdict(r, o, out); }

void printTable(const TableResult& r, const Options& o, std::FILE* out, std::FILE* err, bool verdictShown) {
  using O = TableResult::Outcome;
  const char* path = r.target.path.c_str();
  switch (r.outcome) {
    case O::kNotParadox: std::fprintf(out, tr("%s: not a Paradox table (a dBASE file): not checked\n"), path); return;
    case O::kNoTableFound: std::fprintf(err, tr("vell: %s: no Paradox table found\n"), path); return;
    case O::kCheckFailed:
      std::fprintf(err, tr("vell: %s: cannot check: %s\n"), path, statusText(r.failure).c_str());
      return;
    default: break;
  }
  if (!verdictShown) printVerdict(r, o, out);
  switch (r.outcome) {
    case O::kLeftAlone: std::fprintf(out, tr("%s: not repaired automatically\n"), path); break;
    case O::kRebuilt: printRebuild(r, o, out); break;
    case O::kCancelled:
      std::fprintf(out,
                   r.failure.ok() ? tr("%s: cancelled: the rebuild was not begun\n")
                                  : tr("%s: cancelled: the rebuild was undone; the table is as it was\n"),
                   path);
      break;
    case O::kRebuildFailed:
      std::fflush(out);
      std::fprintf(err, tr("vell: %s: rebuild failed: %s\n"), path, statusText(r.failure).c_str());
      break;
    default: break;
  }
}

void printSummary(const RunSummary& s, std::FILE* out) {
  std::fprintf(out,
               tr("%llu tables: %llu at level 0, %llu at level 1, %llu at level 2, %llu at level 3, "
                  "%llu at level 4, %llu failed"),
               ull(s.tables), ull(s.atLevel[0]), ull(s.atLevel[1]), ull(s.atLevel[2]), ull(s.atLevel[3]),
               ull(s.atLevel[4]), ull(s.failed));
  if (s.rebuilt > 0) std::fprintf(out, tr("; %llu rebuilt"), ull(s.rebuilt));
  if (s.notParadox > 0) std::fprintf(out, tr("; %llu dBASE files not checked"), ull(s.notParadox));
  std::fprintf(out, tr("; records: %llu kept, %llu set aside, %llu lost\n"), ull(s.recordsKept), ull(s.setAside),
               ull(s.lost));
}

}  // namespace vell::cli
