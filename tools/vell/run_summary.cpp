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
    // What a rebuild would do: keep what it finds less what it sets aside; lost records are
    // found nowhere.
    const std::uint64_t found = r.verdict.records, lostHere = r.verdict.recordsLost;
    const std::uint64_t aside = std::min(r.verdict.recordsSetAside - lostHere, found);
    recordsKept += found - aside;
    setAside += aside;
    lost += lostHere;
  }
}

}  // namespace vell::cli
