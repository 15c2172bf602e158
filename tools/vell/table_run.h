// One table of a run: verified, and rebuilt when the command and the verdict call for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "paradox/status.h"
#include "table_targets.h"
#include "vell32/operations.h"

namespace vell::cli {

struct TableResult {
  enum class Outcome {
    kVerified,   // verify: the verdict stands
    kHealthy,    // rebuild: level 0, nothing to do
    kLeftAlone,  // rebuild: level 3 or 4, not repaired
    kRebuilt,
    kCheckFailed,  // the table could not be checked (status says why)
    kRebuildFailed,
    kNotParadox,    // a .DBF found in a directory
    kNoTableFound,  // a directory without tables
    kCancelled,     // a signal came: the rebuild was undone, or not begun
  };
  Target target;
  Outcome outcome = Outcome::kVerified;
  px::Status failure;          // kCheckFailed, kRebuildFailed
  vell::VerifyReport verdict;  // when checked
  std::optional<vell::RebuildReport> rebuild;
  int exitBits = 0;
};

// Progress of the table's work from 0 to 1, now and then. Must not throw.
using ProgressSink = std::function<void(double fraction, const char* phase)>;

// What the tables of one run share, looked up once for the run.
struct RunShared {
  // Who else had files open when the run began, for the verdicts' notes of other users (a rebuild
  // looks again before it refuses or goes ahead, once for each batch of tables in runTables).
  std::shared_ptr<const vell::OpenFiles> openFiles;
  // For a run of verifications only: directories listed once for the run (vell::listingOnce).
  px::FileSystem* verifyFileSystem = nullptr;
};

// verdictReady, when given, is called with the verdict before a rebuild begins (so that a person
// sees it while the rebuild runs).
using VerdictFn = std::function<void(const TableResult& checked)>;
TableResult runTable(const Target& target, const Options& options, const RunShared& shared,
                     const ProgressSink& progress, const VerdictFn& verdictReady = {});

// A rebuild run over many targets: each as runTable takes it, the tables' rebuilds made to last
// together (vell::verifyThenRebuildAll) on options.jobs threads. `done` gets each result in the
// targets' order, on the calling thread, as soon as it and those before it are finished.
void runTables(const std::vector<Target>& targets, const Options& options, const RunShared& shared,
               const std::function<void(TableResult&)>& done);

}  // namespace vell::cli
