// What a person reads: verdicts and outcomes on standard output, errors on standard error.
#pragma once

#include <cstdio>

#include "command_line.h"
#include "run_summary.h"
#include "table_run.h"

namespace vell::cli {

// verdictShown: printVerdictOf already printed the verdict part.
void printTable(const TableResult& r, const Options& options, std::FILE* out, std::FILE* err,
                bool verdictShown = false);
// The verdict of a table that was checked, as printTable begins.
void printVerdictOf(const TableResult& r, const Options& options, std::FILE* out);
void printSummary(const RunSummary& s, std::FILE* out);

// A path show, export, restore or prune cannot take (a dBASE file, a folder without tables): says
// so on `err` and gives the exit bits (8).
int refuseNonTable(const Target& t, std::FILE* err);

// "what the code says (error $2302)" in the operator's language, then, on a line of its own, the
// library's account of what failed and where: a status as the operator reads it.
std::string statusText(const px::Status& s);

}  // namespace vell::cli
