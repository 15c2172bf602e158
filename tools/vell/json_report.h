// The whole run as one JSON document, for scripts (vell ... --json).
#pragma once

#include <string>
#include <vector>

#include "command_line.h"
#include "run_summary.h"
#include "table_run.h"

namespace vell::cli {

std::string jsonReport(const Options& options, const std::vector<TableResult>& results, const RunSummary& summary);

}  // namespace vell::cli
