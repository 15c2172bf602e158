// The exit status of vell: bits OR-ed over every table of a run, as fsck gives them, so that a
// script sees that records were set aside even when another table could not be repaired.
#pragma once

namespace vell::cli {

enum ExitBit : int {
  kExitOk = 0,
  kExitRepairable = 1,  // damage found that a rebuild repairs, or a rebuild repaired it
  kExitSetAside = 2,    // records set aside (KEYVIOL.DB, PROBLEM.DB) or lost, or a rebuild would
  kExitUnrepaired = 4,  // damage left unrepaired (level 3 or 4)
  kExitFailed = 8,      // a table could not be checked, a rebuild failed, or no table was found
  kExitUsage = 16,      // wrong usage
  kExitCancelled = 32,  // stopped by a signal
};

}  // namespace vell::cli
