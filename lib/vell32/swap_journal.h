// The journal of a rebuild and the crash-safe swap it drives.
//
// A rebuild writes everything new into its own folder first (backup, rebuilt files, set-aside
// records). Only then does the journal say "swap", listing which rebuilt files replace which table
// files: from that moment on the swap is decided and the next call finishes it; before it, the
// original files were never touched and the next call undoes the attempt. Each step is a rename
// within one file system (atomic), and the journal itself is replaced by rename, so it is always
// whole: "prepare", "swap", "undo" or "done" (a "swap" becomes "done" by its state word overwritten
// where it stands, see markJournalDone). A swap refused part-way (a rename the folder's rights
// do not allow) is undone: the journal says "undo", the original files come back from the backup,
// and the attempt goes, so the original is the table again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/status.h"
#include "table_files.h"

namespace vell {

inline constexpr char kJournalName[] = "journal";
inline constexpr char kNextJournalName[] = "journal.new";  // written whole, then renamed over the journal

enum class JournalState { kMissing, kPrepare, kSwap, kUndo, kDone };

struct Journal {
  JournalState state = JournalState::kMissing;
  std::string table;  // the .DB's file name, for the reader of the folder
  std::string backup;  // the backup's .DB file name in the folder (empty in folders of older rebuilds)
  // File name in the rebuild folder -> file name in the table's directory.
  std::vector<std::pair<std::string, std::string>> moves;
  // Table files the rebuilt table no longer has (their copies are in the backup).
  std::vector<std::string> removals;
  // File name in the rebuild folder -> the table file whose old bytes it keeps (none in older journals).
  std::vector<std::pair<std::string, std::string>> kept;
};

// Writes the journal and puts it in place, lasting (a "done" is not waited for: see the .cpp).
px::Status writeJournal(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal);
// The two halves, for a caller that makes them last itself: the journal written whole under its
// temporary name (synced when `sync`), and then renamed into place. The rename must not be made
// before what was written lasts: a rename that lasts without its bytes leaves a damaged journal.
px::Status writeJournalFile(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal, bool sync);
px::Status placeJournal(px::FileSystem& fileSystem, const std::string& folder);
// writeJournalFile, unsynced, into the empty mark a batch's rebuild folder has under the temporary
// name, which is written and not truncated: some file systems (ext4) write a file that was
// truncated and written again out at its close, where the batch's barrier writes all the marks at
// once. A mark that is not empty (or not there) is replaced as writeJournalFile replaces it.
px::Status fillJournalMark(px::FileSystem& fileSystem, const std::string& folder, const Journal& journal);
// The journal in place, which says "swap" and has been carried out, says "done": the four bytes of
// its state word overwritten where they stand, inside the file's first disk sector, which is
// written whole or not at all. A journal renamed over it would cost more than the rest of the
// swap: dropping a file whose bytes have lasted is slow on some file systems (0.1 ms a file on an
// ext4 mounted with discard, where the rename itself takes 0.01 ms). Not waited for, as no later
// step needs it: a "done" that a power cut takes leaves the "swap", which the next call finishes
// again, moving nothing. A journal laid out otherwise is replaced whole. `journal` says "done"
// afterwards.
px::Status markJournalDone(px::FileSystem& fileSystem, const std::string& folder, Journal& journal);
// kMissing when the folder has no journal; kInterruptedRebuild when it cannot be read as one.
px::Status readJournal(px::FileSystem& fileSystem, const std::string& folder, Journal& out);
px::Status readJournalNamed(px::FileSystem& fileSystem, const std::string& folder, const char* fileName, Journal& out);

// Keeps a table file's bytes in a rebuild folder, byte for byte. A file the swap replaces or
// removes gets its old bytes kept under a second name (a link), which costs no copy: after the swap
// nothing else names them, so nothing can change them. It is synced first, as a copy would be. A
// file the swap leaves in place (the application may change it later), or a file system without
// links, gets a copy.
px::Status keepOriginal(px::FileSystem& fs, const std::string& from, const std::string& to, bool replacedBySwap);

// Whether the folder's rights allow every rename and removal the journal's swap makes: a swap they
// would stop half-way is refused before anything is touched.
px::Status checkSwapRights(const TableFiles& table, const std::string& folder, const Journal& journal);

// Carries out a "swap" journal: moves what is still in the rebuild folder, removes what is still
// there to remove, syncs, then marks the journal "done". A step refused on the way undoes the swap
// (undoSwap). Safe to run again after any interruption.
px::Status finishSwap(const TableFiles& table, const std::string& folder, Journal journal);
// Its steps, for a caller that makes them last itself: each rebuilt file still in the folder
// renamed over its table file; the files the rebuilt table no longer has removed. Nothing synced.
px::Status moveRebuiltFiles(const TableFiles& table, const std::string& folder, const Journal& journal);
px::Status removeReplacedFiles(const TableFiles& table, const Journal& journal);
// After a step of a decided swap was refused: undoes it (undoSwap), and says so with the refusal.
px::Status undoRefusedSwap(const TableFiles& table, const std::string& folder, const Journal& journal,
                           const px::Status& refusal);

// Carries out an "undo" (marking the journal so first): each table file the swap replaced or
// removed gets its old bytes back from the backup, a file the original did not have goes, and the
// attempt's folder is removed. Safe to run again after any interruption. When that is refused too,
// kInterruptedRebuild says what the operator must do.
px::Status undoSwap(const TableFiles& table, const std::string& folder, Journal journal);

// Removes an attempt's folder and what is in it, the journal last, so that an interruption leaves
// a folder with its journal for the next call.
px::Status removeAttempt(px::FileSystem& fileSystem, const std::string& folder);

// Every rebuild folder of the table whose journal is not "done": finishes the swaps that were
// decided and removes the attempts that were not (their original files were never touched).
// The caller holds the table's exclusive lock.
px::Status finishOrUndoInterrupted(const TableFiles& table);
// Whether finishOrUndoInterrupted has anything to do (reads only).
bool hasInterruptedRebuild(const TableFiles& table);

}  // namespace vell
