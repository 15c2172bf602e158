// The swap journal: what the next call does with each state a rebuild can leave behind.
#include <gtest/gtest.h>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "recovery_folder.h"
#include "swap_journal.h"
#include "table_files.h"

namespace {

namespace fx = px::fixtures;

void put(const std::string& path, const std::string& text) {
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), path, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                            px::CreateMode::kReplace, false)
                  .ok());
}
std::string text(const std::string& path) {
  const std::vector<std::uint8_t> b = vt::readBytes(path);
  return {b.begin(), b.end()};
}

struct ScratchTable {
  fx::ScratchDir dir;
  vell::TableFiles table;
  std::string folder;
  ScratchTable() {
    put(dir.file("T.DB"), "old db");
    put(dir.file("T.PX"), "old px");
    EXPECT_TRUE(vell::locateTable(px::FileSystem::posix(), dir.file("T.DB"), table).ok());
    EXPECT_TRUE(vell::createRebuildFolder(table, folder).ok());
  }
};

TEST(SwapJournal, ADecidedSwapIsFinishedFromWhereverItStopped) {
  // Stopped after the .DB moved but before the .PX did.
  ScratchTable s;
  put(s.folder + "/Rebuild.PX", "new px");
  put(s.dir.file("T.DB"), "new db");
  vell::Journal j;
  j.state = vell::JournalState::kSwap;
  j.table = "T.DB";
  j.moves = {{"Rebuild.DB", "T.DB"}, {"Rebuild.PX", "T.PX"}};
  j.removals = {"T.X02"};
  put(s.dir.file("T.X02"), "stale index");
  ASSERT_TRUE(vell::writeJournal(px::FileSystem::posix(), s.folder, j).ok());
  ASSERT_TRUE(vell::hasInterruptedRebuild(s.table));
  ASSERT_TRUE(vell::finishOrUndoInterrupted(s.table).ok());
  EXPECT_EQ(text(s.dir.file("T.DB")), "new db");
  EXPECT_EQ(text(s.dir.file("T.PX")), "new px");
  EXPECT_FALSE(px::FileSystem::posix().fileExists(s.dir.file("T.X02")));
  vell::Journal after;
  ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), s.folder, after).ok());
  EXPECT_EQ(after.state, vell::JournalState::kDone);
  EXPECT_FALSE(vell::hasInterruptedRebuild(s.table));
  // Running it again changes nothing.
  ASSERT_TRUE(vell::finishOrUndoInterrupted(s.table).ok());
  EXPECT_EQ(text(s.dir.file("T.PX")), "new px");
}

// Whatever marks an attempt that was never decided (a "prepare" journal in place; the temporary
// journal of a batch: its empty mark, an older run's "prepare", or a whole "swap" not yet in
// place), the attempt goes and the table stays as it was.
TEST(SwapJournal, AnUndecidedAttemptIsRemovedAndTheTableUntouched) {
  vell::Journal prepare;
  prepare.state = vell::JournalState::kPrepare;
  prepare.table = "T.DB";
  vell::Journal swap = prepare;
  swap.state = vell::JournalState::kSwap;
  swap.moves = {{"Rebuild.DB", "T.DB"}};
  struct Case {
    const char* what;
    const vell::Journal* journal;  // null: the empty mark
    bool inPlace;
  };
  for (const Case& c : {Case{"prepare in place", &prepare, true}, Case{"empty mark", nullptr, false},
                        Case{"prepare not in place", &prepare, false}, Case{"swap not in place", &swap, false}}) {
    SCOPED_TRACE(c.what);
    ScratchTable s;
    put(s.folder + "/Backup.Db", "old d");  // a backup cut short
    put(s.folder + "/Rebuild.DB", "half");
    if (c.journal == nullptr) put(s.folder + "/" + vell::kNextJournalName, "");
    else if (c.inPlace) ASSERT_TRUE(vell::writeJournal(px::FileSystem::posix(), s.folder, *c.journal).ok());
    else ASSERT_TRUE(vell::writeJournalFile(px::FileSystem::posix(), s.folder, *c.journal, false).ok());
    EXPECT_TRUE(vell::hasInterruptedRebuild(s.table));
    ASSERT_TRUE(vell::finishOrUndoInterrupted(s.table).ok());
    EXPECT_FALSE(px::FileSystem::posix().entryInfo(s.folder));
    EXPECT_EQ(text(s.dir.file("T.DB")), "old db");
    EXPECT_EQ(text(s.dir.file("T.PX")), "old px");
  }
}

TEST(SwapJournal, FoldersThatAreNotAttemptsStay) {
  ScratchTable s;
  // An empty folder without a journal is an attempt stopped right after mkdir: removed. A folder
  // with files but no journal is not ours: kept, and nothing waits to be settled (a verification
  // that writes nothing must not report an interrupted rebuild for ever).
  ASSERT_TRUE(vell::hasInterruptedRebuild(s.table));
  ASSERT_TRUE(vell::finishOrUndoInterrupted(s.table).ok());
  EXPECT_FALSE(px::FileSystem::posix().fileExists(s.folder));
  std::string other;
  ASSERT_TRUE(vell::createRebuildFolder(s.table, other).ok());
  put(other + "/notes.txt", "the operator's");
  EXPECT_FALSE(vell::hasInterruptedRebuild(s.table));
  ASSERT_TRUE(vell::finishOrUndoInterrupted(s.table).ok());
  EXPECT_EQ(text(other + "/notes.txt"), "the operator's");
}

TEST(SwapJournal, ADamagedJournalIsAStatusNotAGuess) {
  ScratchTable s;
  for (const char* damaged : {"", "vell-journal 1\nstate swap\n", "vell-journal 1\nstate maybe\nend\n",
                              "something else\n", "vell-journal 1\nstate swap\nmove a/b c\nend\n"}) {
    SCOPED_TRACE(damaged);
    put(s.folder + "/journal", damaged);
    vell::Journal j;
    EXPECT_EQ(vell::readJournal(px::FileSystem::posix(), s.folder, j).code, px::Code::kInterruptedRebuild);
    EXPECT_EQ(vell::finishOrUndoInterrupted(s.table).code, px::Code::kInterruptedRebuild);
    EXPECT_EQ(text(s.dir.file("T.DB")), "old db");
  }
}

// "swap" becomes "done" in the journal's own bytes, the rest of them as they were; a journal laid
// out otherwise (the state on another line) is written anew. Either way it reads back as the same
// journal, done, and nothing is left under the temporary name.
TEST(SwapJournal, ACarriedOutSwapIsMarkedDoneWhereItStands) {
  ScratchTable s;
  vell::Journal j;
  j.state = vell::JournalState::kSwap;
  j.table = "T.DB";
  j.backup = "Backup.DB";
  j.moves = {{"Rebuild.DB", "T.DB"}, {"Rebuild.PX", "T.PX"}};
  j.removals = {"T.X02"};
  j.kept = {{"Backup.DB", "T.DB"}, {"Backup.PX", "T.PX"}};
  const std::string journal = s.folder + "/" + vell::kJournalName;
  const std::string older = "vell-journal 1\ntable T.DB\nstate swap\nmove Rebuild.DB T.DB\nend\n";
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "laid out here" : "laid out otherwise");
    if (ours) ASSERT_TRUE(vell::writeJournal(px::FileSystem::posix(), s.folder, j).ok());
    else put(journal, older);
    const std::string before = text(journal);
    vell::Journal marked;
    ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), s.folder, marked).ok());
    ASSERT_TRUE(vell::markJournalDone(px::FileSystem::posix(), s.folder, marked).ok());
    EXPECT_EQ(marked.state, vell::JournalState::kDone);
    if (ours) {
      std::string expected = before;
      expected.replace(expected.find("state swap"), 10, "state done");
      EXPECT_EQ(text(journal), expected);
    }
    vell::Journal back;
    ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), s.folder, back).ok());
    EXPECT_EQ(back.state, vell::JournalState::kDone);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    const Pairs olderMoves = {{"Rebuild.DB", "T.DB"}};
    EXPECT_EQ(back.moves, ours ? j.moves : olderMoves);
    EXPECT_EQ(back.kept, ours ? j.kept : Pairs());
    EXPECT_FALSE(px::FileSystem::posix().fileExists(s.folder + "/" + vell::kNextJournalName));
    EXPECT_FALSE(vell::hasInterruptedRebuild(s.table));
  }
}

// A batch's journal goes into its folder's empty mark; a mark that holds something else (or none)
// is replaced, nothing of it left after the journal.
TEST(SwapJournal, TheMarkOfABatchFolderTakesTheJournalWhole) {
  vell::Journal j;
  j.state = vell::JournalState::kSwap;
  j.table = "T.DB";
  j.moves = {{"Rebuild.DB", "T.DB"}};
  const char* const marks[] = {"", "some much longer bytes than a journal of one move holds, left by whatever", nullptr};
  for (const char* before : marks) {
    SCOPED_TRACE(before == nullptr ? "no mark" : before);
    ScratchTable s;
    if (before != nullptr) put(s.folder + "/" + vell::kNextJournalName, before);
    ASSERT_TRUE(vell::fillJournalMark(px::FileSystem::posix(), s.folder, j).ok());
    const std::string written = text(s.folder + "/" + vell::kNextJournalName);
    ASSERT_GE(written.size(), 4u);
    EXPECT_EQ(written.substr(written.size() - 4), "end\n");
    vell::Journal back;
    ASSERT_TRUE(vell::readJournalNamed(px::FileSystem::posix(), s.folder, vell::kNextJournalName, back).ok());
    EXPECT_EQ(back.state, vell::JournalState::kSwap);
    EXPECT_EQ(back.moves, j.moves);
  }
}

TEST(SwapJournal, NamesWithSpacesAndBytesOutsideAsciiSurvive) {
  ScratchTable s;
  vell::Journal j;
  j.state = vell::JournalState::kSwap;
  j.table = "受注 データ.DB";
  j.moves = {{"Rebuild 1.DB", "受注 データ.DB"}, {"100%.PX", "x\ty.PX"}};
  ASSERT_TRUE(vell::writeJournal(px::FileSystem::posix(), s.folder, j).ok());
  vell::Journal back;
  ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), s.folder, back).ok());
  EXPECT_EQ(back.table, j.table);
  EXPECT_EQ(back.moves, j.moves);
}

}  // namespace
