#include "run_summary.h"

#include <algorithm>

namespace vell::cli {

void RunSummary::add(const TableResult& r) {
  using O = TableResult::Outcome;
  exitBits |= r.exitBits;
  if (r.outcome == O::kNotParadox) {
    ++notParadox;
    return;
  }
  if (r.outcome == O::kNoTableFound) return;
  ++tables;
  if (r.outcome == O::kCheckFailed) {
    ++failed;
    return;
  }
  ++atLevel[r.verdict.level < 5 ? r.verdict.level : 4];
  if (r.outcome == O::kRebuildFailed) ++failed;
  if (r.rebuild) {
    ++rebuilt;
    recordsKept += r.rebuild->recordsKept;
    setAside += r.rebuild->keyViolations + r.rebuild->problemRecords;
    lost += r.rebuild->recordsLost;
  } else {
    const std::uint64_t aside = std::min(r.verdict.recordsSetAside, r.verdict.records);
    recordsKept += r.verdict.records - aside;
    setAside += r.verdict.recordsSetAside;
  }
}

}  // namespace vell::cli
