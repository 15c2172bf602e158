// The commands that work on what rebuilds kept: restore (undo a rebuild) and prune.
#pragma once

#include <vector>

#include "command_line.h"
#include "table_targets.h"

namespace vell::cli {

// Each returns the exit bits of the run (8 when a table's backup cannot be restored or pruned).
int restoreTables(const std::vector<Target>& targets, const Options& options);
int pruneTables(const std::vector<Target>& targets, const Options& options);

}  // namespace vell::cli
