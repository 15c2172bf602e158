// The commands that read a table's rows: show (to a person) and export (to a file).
#pragma once

#include <vector>

#include "command_line.h"
#include "table_targets.h"

namespace vell::cli {

// Each returns the exit bits of the run (8 when a table cannot be read or the file not written).
int showTables(const std::vector<Target>& targets, const Options& options);
int exportTables(const std::vector<Target>& targets, const Options& options);

}  // namespace vell::cli
