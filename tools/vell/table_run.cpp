#include "table_run.h"

#include "cancel_signal.h"
#include "exit_status.h"
#include "messages.h"

namespace vell::cli {
namespace {

vell::ProgressFn share(const ProgressSink& sink, double from, double to, const char* phase) {
  if (!sink) return {};
  return [sink, from, to, phase](std::uint64_t done, std::uint64_t total) {
    if (total < 64) return;  // short tables finish before anyone could read it
    sink(from + (to - from) * static_cast<double>(done) / static_cast<double>(total), phase);
  };
}

int verdictBits(const vell::VerifyReport& v) {
  if (v.level == 0) return kExitOk;
  if (v.level >= 3) return kExitUnrepaired;
  return kExitRepairable | (v.level == 2 || v.recordsSetAside > 0 ? kExitSetAside : 0);
}

}  // namespace

TableResult runTable(const Target& target, const Options& options, const RunShared& shared,
                     const ProgressSink& progress, const VerdictFn& verdictReady) {
  TableResult r;
  r.target = target;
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
  vell::VerifyRequest check;
  check.writeNothing = options.dryRun;
  check.openFiles = shared.openFiles;
  check.progress = share(progress, 0.0, rebuilding ? 0.3 : 1.0, tr("checking"));
  if (!rebuilding) {
    if (shared.verifyFileSystem != nullptr) check.fileSystem = shared.verifyFileSystem;
    if (px::Status s = vell::verifyTableAt(target.path, check, r.verdict); !s.ok()) {
      r.outcome = TableResult::Outcome::kCheckFailed;
      r.failure = s;
      r.exitBits = kExitFailed;
      return r;
    }
    r.exitBits = verdictBits(r.verdict);
    return r;
  }

  // One reading of the table serves the verdict and the rebuild that follows it. With another
  // table's structure the rebuild itself judges whether the table needs it and fits.
  const bool byTemplate = !options.structureFrom.empty();
  bool wanted = false;
  const vell::RebuildDecision decide = [&](const vell::VerifyReport& verdict) {  // r.verdict itself
    r.exitBits = verdictBits(verdict);
    if (verdictReady) verdictReady(r);
    if (r.verdict.level >= 3 && !byTemplate) {
      r.outcome = TableResult::Outcome::kLeftAlone;
    } else if (r.verdict.level == 0 && !options.force && !byTemplate) {
      r.outcome = TableResult::Outcome::kHealthy;
    } else if (cancelRequested().load()) {
      r.outcome = TableResult::Outcome::kCancelled;
      r.exitBits |= kExitCancelled;
    } else {
      wanted = true;
    }
    return wanted;
  };
  vell::RebuildRequest request;
  request.cancel = &cancelRequested();
  request.progress = share(progress, 0.3, 1.0, tr("rebuilding"));
  request.ignoreLockFiles = options.ignoreLockFiles;
  request.structureFrom = options.structureFrom;
  vell::RebuildReport report;
  px::Status s;
  if (px::Status checked = vell::verifyThenRebuildAt(target.path, check, decide, "Rebuild.DB", request, r.verdict,
                                                     report, s);
      !checked.ok()) {
    r.outcome = TableResult::Outcome::kCheckFailed;
    r.failure = checked;
    r.exitBits = kExitFailed;
    return r;
  }
  if (!wanted) return r;
  if (!s.ok() && cancelRequested().load() && s.code == px::Code::kRebuildFailed) {
    r.outcome = TableResult::Outcome::kCancelled;
    r.failure = s;
    r.exitBits |= kExitCancelled;
    return r;
  } else if (!s.ok()) {
    r.outcome = TableResult::Outcome::kRebuildFailed;
    r.failure = s;
    r.exitBits = kExitFailed | (r.verdict.level > 0 ? kExitUnrepaired : 0);  // the damage stays
    return r;
  }
  r.outcome = TableResult::Outcome::kRebuilt;
  const bool setAside = report.keyViolations + report.problemRecords + report.recordsLost > 0;
  r.exitBits = (r.verdict.level > 0 ? kExitRepairable : kExitOk) | (setAside ? kExitSetAside : kExitOk);
  r.rebuild = std::move(report);
  return r;
}

}  // namespace vell::cli
