// A rebuild: a new table family from the old one's readable records, under the old files'
// header bytes, written beside the backup in a new rebuild folder and then swapped in.
//
// Order of work, chosen so that an interruption anywhere leaves the original table whole or the
// rebuilt one, and always a complete backup once the swap has begun:
//   1. the rebuild folder and its journal ("prepare");
//   2. the backup: each original file copied byte for byte and synced;
//   3. the rebuilt table and the set-aside records, all synced;
//   4. the journal says "swap" (the decision);
//   5. each rebuilt file renamed over the original one; the journal says "done".
// The caller holds the table's exclusive lock and has finished any interrupted rebuild.
#pragma once

#include <string>

#include "description.h"
#include "paradox/status.h"
#include "vell32/operations.h"
#include "table_files.h"

namespace vell {

struct RebuildNames {
  std::string rebuild, backup, keyViol, problem;  // plain UTF-8 file names
};

px::Status rebuildLocked(const TableFiles& table, const Description& description,
                         const RebuildNames& names, const ProgressFn& progress, RebuildReport& report);

}  // namespace vell
