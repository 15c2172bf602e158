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

TEST(SwapJournal, AnUndecidedAttemptIsRemovedAndTheTableUntouched) {
  ScratchTable s;
  put(s.folder + "/Backup.Db", "old d");  // a backup cut short
  put(s.folder + "/Rebuild.DB", "half");
  vell::Journal j;
  j.state = vell::JournalState::kPrepare;
  j.table = "T.DB";
  ASSERT_TRUE(vell::writeJournal(px::FileSystem::posix(), s.folder, j).ok());
  ASSERT_TRUE(vell::finishOrUndoInterrupted(s.table).ok());
  EXPECT_FALSE(px::FileSystem::posix().fileExists(s.folder));
  EXPECT_EQ(text(s.dir.file("T.DB")), "old db");
  EXPECT_EQ(text(s.dir.file("T.PX")), "old px");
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
