// A rebuild: a new table family from the old one's readable records, under the old files'
// header bytes, written in a new rebuild folder beside a backup of the old files and then swapped in.
//
// run() calls its phases in this order; the first failure sticks, and every later phase is then
// a no-op:
//   1. read:       the table and its memo file opened and salvaged (nothing written yet, unless
//                  records out of key order must be sorted through runs in the folder: it is
//                  then made first);
//   2. folder:     the rebuild's own folder, its journal saying "prepare";
//   3. rebuilt:    the rebuilt table, its indexes and memo file, from the original headers, synced;
//   4. set aside:  the key violations and problem records, each in a table of its own, synced;
//   5. swap plan:  which rebuilt file replaces which table file, and which old index files go;
//   6. rights:     the folder's rights allow each rename and removal of the plan;
//   7. backup:     each original file kept byte for byte (a link or a copy), synced;
//   8. decision:   the journal says "swap": from here on the next call finishes the swap;
//   9. swap:       each rebuilt file renamed over the original one; the journal says "done".
// A failure before the decision removes the rebuild folder: the original files were never touched.
// A step of the swap refused undoes it from the backup; an interrupted one is finished (or its
// undo carried on) by the next call. So an interruption anywhere
// leaves the original table whole or the rebuilt one, and a complete backup once the swap has begun.
// Every file is read through a ReadWatch (read_watch.h): a read that failed half-way served zeros,
// which explains whatever failed after it, so the read error is the status, and no rebuild is
// decided after one.
//
// A rebuild of many tables (RebuildBatch) runs the same phases, but each table's syncs are left to
// the batch, which makes each step of all its tables last at once; the steps are then apart:
//   stagePrepare   1, 2 (the folder marked as an attempt by an empty file under the journal's
//                  temporary name, instead of a "prepare" journal)
//   --- lasting
//   stageFiles     3 to 7 (nothing synced), the "swap" journal written under the temporary name;
//                  what was read is let go
//   --- lasting
//   decideStaged   8, the "swap" journal in place
//   --- lasting: decided
//   swapStaged     9's renames and removals (a refused step undone)
//   --- lasting
//   finishStaged   the journal marked "done".
//
// The caller holds the table's exclusive lock and has finished any interrupted rebuild.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "description.h"
#include "paradox/findings.h"
#include "paradox/memo_file.h"
#include "paradox/status.h"
#include "paradox/table_file.h"
#include "paradox/table_writer.h"
#include "read_watch.h"
#include "salvage.h"
#include "structure_template.h"
#include "swap_journal.h"
#include "table_files.h"
#include "vell32/operations.h"
#include "verifier.h"

namespace vell {

struct RebuildNames {
  std::string rebuild, backup, keyViol, problem;  // plain UTF-8 file names
};

class Rebuild {
 public:
  // All arguments must outlive the object; `report` gets what the rebuild did.
  // The request's `cancel` (may be null) stops the rebuild at the next phase before the decision.
  // `structure` (may be null): the fields the rows are read with when the table's own header cannot
  // give them (OpenOptions::structure).
  Rebuild(const TableFiles& table, const Description& description, const RebuildNames& names,
          const RebuildRequest& request, RebuildReport& report, const StructureSource* structure = nullptr);
  Rebuild(const Rebuild&) = delete;
  Rebuild& operator=(const Rebuild&) = delete;

  // Verifies the table first, on the rebuild's watched files, keeping what it read for run(): one
  // reading and one salvage of the table then serve the verdict and the rebuild.
  px::Status check(const CheckSettings& settings, Verification& out);
  px::Status run();

  // The steps of a rebuild in a batch (see above). The table's file system defers its syncs
  // (DeferredSyncs); `lasting` is the one below it, where an undo makes its own steps last.
  void stagePrepare();
  void stageFiles();
  void decideStaged();
  void swapStaged(px::FileSystem& lasting);
  // A swap made by swapStaged that could not be made to last is undone, as a refused step is.
  void undoStaged(px::FileSystem& lasting, const px::Status& refusal);
  void finishStaged(px::FileSystem& lasting);
  // Gives up a rebuild not yet decided, for the reason given; what it wrote goes.
  void abandon(const px::Status& why);
  const px::Status& status() const { return error_; }
  bool staged() const { return !folder_.empty() && error_.ok(); }
  const TableFiles& table() const { return table_; }

 private:
  void read();
  void readAndSalvage();
  void makeFolder();
  void writeFilesAndBackUp();
  void writeRebuiltTable();
  void writeSetAsideTables();
  void planSwap();
  void checkSwapRights();
  void backUp();
  void decide();
  void swap();
  void reportKept();
  void noteKept();  // what reportKept reports, taken while the reading is there
  void stopIfCancelled();
  bool cancelled() const;
  px::Status cancellation() const;

  px::Status writerOptions(px::WriterOptions& options) const;
  px::Status addRecords(px::TableWriter& writer, const px::TableStructure& structure);
  // Records a phase's failure; before the decision the attempt is abandoned.
  void fail(const px::Status& s);

  ReadWatch watch_;      // the table's file system, watched for reads that fail
  TableFiles table_;     // the caller's, read through watch_
  px::FileSystem& fs_;   // watch_: every read and write of the rebuild goes through it
  const Description& description_;
  const RebuildNames& names_;
  const ProgressFn& progress_;
  const std::atomic<bool>* cancel_;
  std::size_t sortMemoryBytes_;
  RebuildReport& report_;
  const StructureSource* structure_;

  px::Status error_;  // the first failure; once set, every phase does nothing
  // What was read and judged: by check() or by the read phase.
  std::unique_ptr<CheckedTable> read_ = std::make_unique<CheckedTable>();
  px::TableFile& db_ = read_->db;
  px::MemoFile& mbFile_ = read_->mb;
  const px::MemoFile* mb_ = nullptr;  // &mbFile_, or null when the table has no memo file
  px::Findings& findings_ = read_->records;
  IndexedRows& indexed_ = read_->indexed;  // what the primary index says each block held
  std::optional<Salvage>& salvage_ = read_->salvage;
  bool checked_ = false;  // check() read and judged the table: the read phase has nothing to do
  std::string folder_;                // the rebuild folder, once made
  bool decided_ = false;
  bool batched_ = false;  // in a batch: the first journal is put in place by stageFiles
  std::optional<RebuildReport> kept_;  // noteKept: records kept and lost, the findings
  Journal journal_;
  std::unique_ptr<px::TableWriter> writer_;
  std::set<std::string> replaced_;    // table files the swap replaces or removes
};

}  // namespace vell
