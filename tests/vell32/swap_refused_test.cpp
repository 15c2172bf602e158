// A swap the folder does not allow: refused before anything is touched where the rights say so,
// undone from the backup where a rename is refused half-way, and, where even the undo is refused,
// one status that says what the operator must do, after which the next call still settles it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "swap_journal.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
using px::test::FaultAction;
using px::test::FaultFileSystem;
using px::test::IoEvent;
using px::test::IoOp;

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

struct DamagedTable {
  fx::ScratchDir dir;
  fx::BuiltTable table = vt::buildOrders(dir.path());
  vt::Snapshot original;
  DamagedTable() {
    EXPECT_TRUE(fx::setHeaderU32(table.dbPath, 0x06, 1).ok());
    original = vt::snapshot(dir.path());
  }
};

px::Status rebuildOn(const std::string& db, px::FileSystem& fileSystem, vell::RebuildReport& report) {
  vell::RebuildRequest request;
  request.fileSystem = &fileSystem;
  return vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, report);
}

// Running as root, no permission bit refuses a rename: the faulting file system refuses the
// renames here (a scripted stand-in), the .PX's after the .DB's has gone through.
TEST(SwapRefused, HalfWayIsUndoneFromTheBackup) {
  DamagedTable t;
  FaultFileSystem faults;
  faults.setHook([](const IoEvent& e) {
    return e.op == IoOp::kRename && endsWith(e.newPath, "/ORDERS.PX") ? FaultAction::kFail : FaultAction::kProceed;
  });
  vell::RebuildReport r;
  const px::Status s = rebuildOn(t.table.dbPath, faults, r);
  EXPECT_EQ(s.code, px::Code::kFileRenameFailed);
  EXPECT_NE(s.message().find("undone"), std::string::npos) << s.message();
  EXPECT_EQ(vt::snapshot(t.dir.path()), t.original);
  EXPECT_TRUE(vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB").empty());
  EXPECT_TRUE(r.folder.empty());
  // The next call sees a clean folder, and a rebuild the folder allows goes through.
  vell::RebuildReport again;
  ASSERT_TRUE(rebuildOn(t.table.dbPath, px::FileSystem::posix(), again).ok());
  EXPECT_EQ(vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB").size(), 1u);
}

// Scripted as above: the .PX's rename and every rename of the undo are refused.
TEST(SwapRefused, NeitherFinishedNorUndoneSaysWhatToDoAndTheNextCallSettlesIt) {
  DamagedTable t;
  FaultFileSystem faults;
  faults.setHook([](const IoEvent& e) {
    const bool refused = e.op == IoOp::kRename && (endsWith(e.newPath, "/ORDERS.PX") || endsWith(e.path, ".restore"));
    return refused ? FaultAction::kFail : FaultAction::kProceed;
  });
  vell::RebuildReport r;
  const px::Status s = rebuildOn(t.table.dbPath, faults, r);
  EXPECT_EQ(s.code, px::Code::kInterruptedRebuild);
  for (const char* says : {"neither finished nor undone", "copy them back", "Backup.Db (ORDERS.DB)", "remove this folder"})
    EXPECT_NE(s.message().find(says), std::string::npos) << says << " not in: " << s.message();
  const std::vector<std::string> folders = vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB");
  ASSERT_EQ(folders.size(), 1u);
  vell::Journal j;
  ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), folders[0], j).ok());
  EXPECT_EQ(j.state, vell::JournalState::kUndo);
  EXPECT_EQ(vt::backupAsOriginal(folders[0], "Backup", "ORDERS", "ORDERS.DB"), t.original);

  // Once the folder allows it again, the next call carries the undo through.
  vell::VerifyReport v;
  ASSERT_TRUE(vell::verifyTable(t.table.dbPath.c_str(), {}, v).ok());
  EXPECT_EQ(vt::snapshot(t.dir.path()), t.original);
  EXPECT_TRUE(vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB").empty());
}

// The real rights: another account that may write the recovery folder and the table's files, but
// may not rename over them in the table's directory (no write right there, or a sticky directory
// whose files belong to someone else), can build the rebuilt table but not swap it in.
TEST(SwapRefused, FolderRightsStopItBeforeAnythingIsTouched) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const uid_t nobody = 65534;
  const struct {
    const char* name;
    mode_t directoryMode;
    const char* refusedWhere;  // "" for the table's directory, else a file name in it
  } kCases[] = {{"no write right on the directory", 0755, ""},
                {"a sticky directory, files of another account", 01777, "ORDERS.DB"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    DamagedTable t;
    const std::string recovery = t.dir.path() + "/Recovery";
    ASSERT_EQ(::mkdir(recovery.c_str(), 0755), 0);
    ASSERT_EQ(::chown(recovery.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(t.dir.path().c_str(), c.directoryMode), 0);
    for (const auto& [name, bytes] : t.original)
      ASSERT_EQ(::chmod((t.dir.path() + "/" + name).c_str(), 0666), 0);
    const std::string where = *c.refusedWhere ? t.dir.file(c.refusedWhere) : t.dir.path();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
      vell::RebuildReport r;
      const px::Status s = rebuildOn(t.table.dbPath, px::FileSystem::posix(), r);
      _exit(s.code == px::Code::kFileRenameFailed && s.where == where ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the rebuild was not refused for the directory's rights";
    EXPECT_EQ(vt::snapshot(t.dir.path()), t.original);
    EXPECT_TRUE(vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB").empty());
    vell::TableFiles files;
    ASSERT_TRUE(vell::locateTable(px::FileSystem::posix(), t.table.dbPath, files).ok());
    EXPECT_FALSE(vell::hasInterruptedRebuild(files));
  }
}

}  // namespace
