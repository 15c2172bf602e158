/*
 * Runs the restore and prune commands over targets already resolved from the command line, hands
 * each table to the library and prints what it did. restore accepts exactly one table named
 * directly and stops at the first problem. prune walks every target and ORs the exit bits, so one
 * table's failure does not hide another's.
 */
#include "backup_commands.h"

#include <cstdio>

#include "exit_status.h"
#include "messages.h"
#include "text_report.h"
#include "vell32/operations.h"

namespace vell::cli {

int restoreTables(const std::vector<Target>& targets, const Options& o) {
  // A table reached by expanding a directory is refused even when it is the only one, so restore
  // acts only on a table the operator named.
  if (targets.size() != 1 || targets[0].fromDirectory) {
    std::fprintf(stderr, "%s\n", tr("vell: restore takes one table"));
    return kExitUsage;
  }
  const Target& t = targets[0];
  if (t.kind != Target::Kind::kTable) return refuseNonTable(t, stderr);
  vell::RestoreRequest request;
  request.fromFolder = o.fromRebuild;
  request.ignoreLockFiles = o.ignoreLockFiles;
  vell::RestoreReport report;
  if (px::Status s = vell::restoreTableAt(t.path, request, report); !s.ok()) {
    std::fprintf(stderr, tr("vell: %s: cannot restore: %s\n"), t.path.c_str(), statusText(s).c_str());
    return kExitFailed;
  }
  std::printf(tr("%s: restored from %s\n"), t.path.c_str(), report.restoredFrom.c_str());
  std::printf(tr("  the files replaced are kept in %s (vell restore again undoes this)\n"), report.folder.c_str());
  return kExitOk;
}

int pruneTables(const std::vector<Target>& targets, const Options& o) {
  int bits = kExitOk;
  for (const Target& t : targets) {
    // Targets that are not Paradox are skipped without a message or an exit bit; any other
    // non-table adds whatever refuseNonTable returns.
    if (t.kind == Target::Kind::kNotParadox) continue;
    if (t.kind != Target::Kind::kTable) {
      bits |= refuseNonTable(t, stderr);
      continue;
    }
    vell::PruneReport report;
    // keep is always set here, because parseCommandLine refuses prune without --keep.
    if (px::Status s = vell::pruneTableAt(t.path, *o.keep, px::FileSystem::posix(), report); !s.ok()) {
      std::fprintf(stderr, tr("vell: %s: cannot prune: %s\n"), t.path.c_str(), statusText(s).c_str());
      bits |= kExitFailed;
      continue;
    }
    for (const std::string& f : report.removed) std::printf(tr("  removed %s\n"), f.c_str());
    std::printf(tr("%s: %zu rebuild folders removed, %zu kept\n"), t.path.c_str(), report.removed.size(), report.kept);
  }
  return bits;
}

}  // namespace vell::cli
