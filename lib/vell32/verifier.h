// Verification of one table family: every check the format library knows, the same record pass
// a rebuild makes (so the verdict says what the rebuild will do), and the .VAL file. Writes nothing
// but the runs of a sort of records out of key order too many for memory, in the table's
// verification folder, removed when the sort ends.
#pragma once

#include <optional>
#include <vector>

#include "paradox/header.h"
#include "paradox/status.h"
#include "external_sort.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "salvage.h"
#include "vell32/operations.h"
#include "table_files.h"

namespace vell {

struct Verification {
  unsigned level = 0;
  std::vector<LevelledFinding> findings;
  std::vector<px::FieldDef> fields;  // of the .DB, when its header could be read
  std::uint16_t codePage = 0;        // of the .DB's texts, its field names among them
  std::uint64_t records = 0;
  std::uint64_t setAside = 0;  // lost ones included
  std::uint64_t lost = 0;
  std::vector<RowRun> kept, setAsideAt;  // listKept only
};

struct CheckSettings {
  ProgressFn progress;
  // Records out of key order are sorted in at most this much memory, more of them through runs in
  // the table's verification folder; a check that may write nothing sorts them in memory.
  std::size_t sortMemoryBytes = ExternalSorter::kDefaultMemoryBytes;
  bool mayWrite = true;
  // A rebuild writes what this check keeps: records out of key order are sorted with their bytes
  // (SortSpace::carryRecords), where there is a folder for runs.
  bool forRebuild = false;
  // Verification::kept and setAsideAt get where the records are that a rebuild would keep and set
  // aside.
  bool listKept = false;
};

// What a check read and judged, kept for a rebuild that follows it under the same lock, so that
// one reading and one salvage of the table serve both. Not movable once salvaged (the Salvage
// refers to the rest).
struct CheckedTable {
  px::TableFile db;
  px::MemoFile mb;
  bool haveMb = false;
  IndexedRows indexed;
  px::Findings records{10000};  // the salvage's findings
  std::optional<Salvage> salvage;  // set once the records were judged
};

// A failure status only when the table cannot be checked at all: missing, unreadable, or not a
// Paradox table. Damage, however bad, is a level.
px::Status checkTable(const TableFiles& table, const CheckSettings& settings, Verification& out);
// The same on a table whose file system the caller already watches for failed reads (ReadWatch),
// keeping what it read in `keep`.
px::Status checkWatchedTable(const TableFiles& table, const CheckSettings& settings, Verification& out,
                             CheckedTable& keep);

}  // namespace vell
