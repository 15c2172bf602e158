/*
 * Runs the check, or the check and rebuild, for table targets and turns each outcome into a
 * TableResult with exit bits. runTable handles one target: a check alone through verifyTableAt, or
 * one verifyThenRebuildAt call whose decide callback scores the verdict, reports it and chooses
 * whether to rebuild. settleRebuild then fills in the outcome. runTables hands every table path to
 * verifyThenRebuildAll with options.jobs and calls done in target order. A pending cancel is
 * checked before starting, inside each decision, and after the batch.
 */
#include "table_run.h"

#include "cancel_signal.h"
#include "exit_status.h"
#include "messages.h"

namespace vell::cli {
namespace {

// Maps a phase's done/total onto the slice [from, to] of one overall progress: checking before a
// rebuild fills 0 to 0.3 and rebuilding 0.3 to 1, so a rebuild half done reports 0.65. No sink
// gives an empty function.
vell::ProgressFn share(const ProgressSink& sink, double from, double to, const char* phase) {
  if (!sink) return {};
  return [sink, from, to, phase](std::uint64_t done, std::uint64_t total) {
    if (total < 64) return;  // short tables finish before anyone could read it
    sink(from + (to - from) * static_cast<double>(done) / static_cast<double>(total), phase);
  };
}

// Level 0 is fine and level 3 or more is unrepaired; levels 1 and 2 are repairable, with the
// set-aside bit added at level 2 or whenever records are set aside.
int verdictBits(const vell::VerifyReport& v) {
  if (v.level == 0) return kExitOk;
  if (v.level >= 3) return kExitUnrepaired;
  return kExitRepairable | (v.level == 2 || v.recordsSetAside > 0 ? kExitSetAside : 0);
}

vell::VerifyRequest checkRequestOf(const Options& options, const RunShared& shared, const ProgressSink& progress,
                                   bool rebuilding) {
  vell::VerifyRequest check;
  check.writeNothing = options.dryRun;
  check.openFiles = shared.openFiles;
  check.progress = share(progress, 0.0, rebuilding ? 0.3 : 1.0, tr("checking"));
  // The check's file system is replaced only when no rebuild follows.
  if (!rebuilding && shared.verifyFileSystem != nullptr) check.fileSystem = shared.verifyFileSystem;
  return check;
}

vell::RebuildRequest rebuildRequestOf(const Options& options, const ProgressSink& progress) {
  vell::RebuildRequest request;
  request.cancel = &cancelRequested();
  request.progress = share(progress, 0.3, 1.0, tr("rebuilding"));
  request.ignoreLockFiles = options.ignoreLockFiles;
  request.structureFrom = options.structureFrom;
  return request;
}

// Whether the verdict in r calls for the rebuild; r.outcome says why not. With another table's
// structure the rebuild itself judges whether the table needs it and fits.
bool wantsRebuild(TableResult& r, const Options& options) {
  // A structure template overrides both the level-3 refusal and the healthy skip; cancel is
  // checked last, so a table left alone or healthy is never reported as cancelled.
  const bool byTemplate = !options.structureFrom.empty();
  if (r.verdict.level >= 3 && !byTemplate) {
    r.outcome = TableResult::Outcome::kLeftAlone;
  } else if (r.verdict.level == 0 && !options.force && !byTemplate) {
    r.outcome = TableResult::Outcome::kHealthy;
  } else if (cancelRequested().load()) {
    r.outcome = TableResult::Outcome::kCancelled;
    r.exitBits |= kExitCancelled;
  } else {
    return true;
  }
  return false;
}

// r after its check (`checked`) and, when wanted, its rebuild (`s`, `report`).
void settleRebuild(TableResult& r, const px::Status& checked, bool wanted, const px::Status& s,
                   vell::RebuildReport&& report) {
  // A failed check replaces all bits with kExitFailed, and the rebuild result is ignored.
  if (!checked.ok()) {
    r.outcome = TableResult::Outcome::kCheckFailed;
    r.failure = checked;
    r.exitBits = kExitFailed;
    return;
  }
  if (!wanted) return;
  // A kRebuildFailed while a cancel is pending counts as cancelled; the verdict's bits stay and
  // the cancel bit is added.
  if (!s.ok() && cancelRequested().load() && s.code == px::Code::kRebuildFailed) {
    r.outcome = TableResult::Outcome::kCancelled;
    r.failure = s;
    r.exitBits |= kExitCancelled;
  } else if (!s.ok()) {
    r.outcome = TableResult::Outcome::kRebuildFailed;
    r.failure = s;
    // Any other failure replaces the verdict's bits with kExitFailed, plus kExitUnrepaired when
    // the verdict found damage.
    r.exitBits = kExitFailed | (r.verdict.level > 0 ? kExitUnrepaired : 0);  // the damage stays
  } else {
    r.outcome = TableResult::Outcome::kRebuilt;
    // Lost records also raise the set-aside bit here, unlike verdictBits, which looks only at the
    // level and recordsSetAside.
    const bool setAside = report.keyViolations + report.problemRecords + report.recordsLost > 0;
    r.exitBits = (r.verdict.level > 0 ? kExitRepairable : kExitOk) | (setAside ? kExitSetAside : kExitOk);
    r.rebuild = std::move(report);
  }
}

}  // namespace

TableResult runTable(const Target& target, const Options& options, const RunShared& shared,
                     const ProgressSink& progress, const VerdictFn& verdictReady) {
  TableResult r;
  r.target = target;
  // A non-Paradox target returns with no exit bits, while a target with no table found is a
  // failure.
  if (target.kind == Target::Kind::kNotParadox) {
    r.outcome = TableResult::Outcome::kNotParadox;
    return r;
  }
  if (target.kind == Target::Kind::kNoTableFound) {
    r.outcome = TableResult::Outcome::kNoTableFound;
    r.exitBits = kExitFailed;
    return r;
  }
  const bool rebuilding = options.command == Command::kRebuild;
  if (rebuilding && cancelRequested().load()) {
    r.outcome = TableResult::Outcome::kCancelled;  // taken by another job after the signal came
    r.exitBits = kExitCancelled;
    return r;
  }
  vell::VerifyRequest check = checkRequestOf(options, shared, progress, rebuilding);
  // The check-only path returns the verdict's bits and never calls verdictReady.
  if (!rebuilding) {
    if (px::Status s = vell::verifyTableAt(target.path, check, r.verdict); !s.ok()) {
      r.outcome = TableResult::Outcome::kCheckFailed;
      r.failure = s;
      r.exitBits = kExitFailed;
      return r;
    }
    r.exitBits = verdictBits(r.verdict);
    return r;
  }

  // One reading of the table serves the verdict and the rebuild that follows it.
  bool wanted = false;
  // Runs after the check inside verifyThenRebuildAt; it sets r.exitBits before verdictReady sees
  // r, and its answer is kept in wanted for settleRebuild.
  const vell::RebuildDecision decide = [&](const vell::VerifyReport& verdict) {  // r.verdict itself
    r.exitBits = verdictBits(verdict);
    if (verdictReady) verdictReady(r);
    wanted = wantsRebuild(r, options);
    return wanted;
  };
  vell::RebuildReport report;
  px::Status s;
  const px::Status checked = vell::verifyThenRebuildAt(target.path, check, decide, "Rebuild.DB",
                                                       rebuildRequestOf(options, progress), r.verdict, report, s);
  settleRebuild(r, checked, wanted, s, std::move(report));
  return r;
}

// Non-table targets, and tables met once a cancel is pending, go through runTable at once; the
// rest form one batch, where k indexes paths and tableOf maps k back to the target index.
void runTables(const std::vector<Target>& targets, const Options& options, const RunShared& shared,
               const std::function<void(TableResult&)>& done) {
  std::vector<TableResult> results(targets.size());
  std::vector<std::string> paths;
  std::vector<std::size_t> tableOf;  // the target of each path
  std::size_t reported = 0;
  // Targets that are no tables come out in their place, among the tables' results.
  const auto reportUpTo = [&](std::size_t end) {
    // reported only moves forward, so done is called once per target, in target order.
    for (; reported < end; ++reported) done(results[reported]);
  };
  for (std::size_t i = 0; i < targets.size(); ++i) {
    if (targets[i].kind == Target::Kind::kTable && !cancelRequested().load()) {
      results[i].target = targets[i];
      paths.push_back(targets[i].path);
      tableOf.push_back(i);
    } else {
      results[i] = runTable(targets[i], options, shared, {});
    }
  }
  // vector<char> rather than vector<bool>, so threads deciding different tables write separate
  // bytes instead of sharing packed bits.
  std::vector<char> wanted(paths.size(), 0), taken(paths.size(), 0);
  const vell::RebuildDecisionAt decide = [&](std::size_t k, const vell::VerifyReport& verdict) {
    TableResult& r = results[tableOf[k]];  // each table's own, whichever thread decides
    r.verdict = verdict;
    r.exitBits = verdictBits(verdict);
    wanted[k] = wantsRebuild(r, options) ? 1 : 0;
    return wanted[k] != 0;
  };
  vell::VerifyRequest check = checkRequestOf(options, shared, {}, true);
  vell::verifyThenRebuildAll(paths, check, decide, "Rebuild.DB", rebuildRequestOf(options, {}), options.jobs,
                             [&](std::size_t k, vell::CheckedAndRebuilt& got) {
                               TableResult& r = results[tableOf[k]];
                               r.verdict = std::move(got.verdict);
                               // settleRebuild receives the decision that decide stored for the
                               // same k.
                               settleRebuild(r, got.checked, wanted[k] != 0, got.rebuilt, std::move(got.report));
                               taken[k] = 1;
                               reportUpTo(tableOf[k] + 1);
                             });
  // A signal stops the run before the next batch of tables: those are not taken.
  for (std::size_t k = 0; k < paths.size(); ++k)
    if (taken[k] == 0) {
      // Untaken tables are marked cancelled, overwriting any bits decide may have set.
      results[tableOf[k]].outcome = TableResult::Outcome::kCancelled;
      results[tableOf[k]].exitBits = kExitCancelled;
    }
  // Then every result not yet given to done goes out, including targets after the last finished
  // table.
  reportUpTo(targets.size());
}

}  // namespace vell::cli
