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
  std::uint64_t recordsKept = 0;  // records in the tables as they are now (checked or rebuilt)
  std::uint64_t setAside = 0;     // set aside by the rebuilds, or that a rebuild would set aside
  std::uint64_t lost = 0;         // records the rebuilds found lost
  int exitBits = 0;

  void add(const TableResult& r);
};

}  // namespace vell::cli
