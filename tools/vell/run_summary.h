// The totals of a run over its tables.
#pragma once

#include <cstdint>
#include <vector>

#include "table_run.h"

namespace vell::cli {

struct RunSummary {
  std::uint64_t tables = 0;       // tables checked or attempted (not .DBF files, not empty folders)
  std::uint64_t atLevel[5] = {};  // verdicts per level
  std::uint64_t failed = 0;       // could not be checked, or the rebuild failed
  std::uint64_t notParadox = 0;
  std::uint64_t rebuilt = 0;
  // Each table's records as its rebuild kept, set aside or found lost them, or, for a table only
  // checked, as a rebuild would.
  std::uint64_t recordsKept = 0;
  std::uint64_t setAside = 0;
  std::uint64_t lost = 0;
  int exitBits = 0;

  void add(const TableResult& r);
};

}  // namespace vell::cli
