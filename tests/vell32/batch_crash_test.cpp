// Rebuilds of several tables of one directory that last together (verifyThenRebuildAll): stopped
// by a failing operation, by a power cut before any sync, rename, link or removal (the power-loss
// file system, which keeps only what was synced, the one stand-in here besides the faulting one),
// each table is afterwards, once the next call has settled it, its original byte for byte or the
// whole rebuilt table, with a complete backup of the original.
#include <gtest/gtest.h>

#include <map>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "support/power_loss_file_system.h"
#include "swap_journal.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
using px::test::FaultFileSystem;
using px::test::FaultPlan;
using px::test::IoOp;

const char* const kStems[] = {"ORDERS", "NOTES", "KAIIN"};

// Three tables in one directory, each with damage a rebuild repairs (so that the rebuilt files are
// not the original's bytes), kept as bytes so each attempt starts from the same files.
struct Directory {
  vt::Snapshot files;
  std::map<std::string, std::multiset<std::string>> records;  // by stem
};

Directory makeDirectory() {
  fx::ScratchDir dir;
  vt::buildOrders(dir.path(), 60);
  vt::buildNotes(dir.path(), 40);
  vt::buildMembers(dir.path(), 30);
  Directory out;
  for (const char* stem : kStems) {
    const std::string db = dir.path() + "/" + stem + ".DB";
    out.records[stem] = vt::recordSet(db);
    EXPECT_TRUE(fx::setHeaderU32(db, 0x06, 3).ok());  // a record count a rebuild repairs
  }
  out.files = vt::snapshot(dir.path());
  return out;
}

std::vector<std::string> lay(const Directory& d, const std::string& dir) {
  for (const auto& [name, bytes] : d.files)
    px::writeFile(px::FileSystem::posix(), dir + "/" + name, bytes, px::CreateMode::kReplace, false);
  std::vector<std::string> paths;
  for (const char* stem : kStems) paths.push_back(dir + "/" + stem + ".DB");
  return paths;
}

vt::Snapshot filesOf(const vt::Snapshot& all, const std::string& stem) {
  vt::Snapshot out;
  for (const auto& [name, bytes] : all)
    if (name.rfind(stem + ".", 0) == 0) out[name] = bytes;
  return out;
}

// Rebuilds every table of `paths` in one run on the given file system; the first failure.
px::Status rebuildAll(const std::vector<std::string>& paths, px::FileSystem& fileSystem, std::size_t jobs = 1) {
  vell::VerifyRequest check;
  check.fileSystem = &fileSystem;
  vell::RebuildRequest request;
  request.fileSystem = &fileSystem;
  px::Status first;
  vell::verifyThenRebuildAll(
      paths, check, [](std::size_t, const vell::VerifyReport&) { return true; }, "Rebuild.DB", request, jobs,
      [&](std::size_t, vell::CheckedAndRebuilt& r) {
        const px::Status s = r.checked.ok() ? r.rebuilt : r.checked;
        if (first.ok() && !s.ok()) first = s;
      });
  return first;
}

// What must hold for each table once the library has been called on it again.
void expectEachOriginalOrRebuilt(const std::string& dir, const Directory& d) {
  for (const char* stem : kStems) {
    SCOPED_TRACE(stem);
    const std::string db = dir + "/" + stem + ".DB";
    vell::VerifyReport v;
    const px::Status s = vell::verifyTableAt(db, {}, v);  // the next call: finishes or undoes
    ASSERT_TRUE(s.ok()) << s.message();
    const vt::Snapshot original = filesOf(d.files, stem);
    const std::vector<std::string> folders = vt::rebuildFoldersOf(dir, std::string(stem) + ".DB");
    if (filesOf(vt::snapshot(dir), stem) == original) {
      EXPECT_TRUE(folders.empty()) << "an undone rebuild left its folder";
    } else {
      EXPECT_EQ(v.level, 0u) << "neither the original nor a whole rebuilt table";
      EXPECT_EQ(vt::recordSet(db), d.records.at(stem));
      ASSERT_EQ(folders.size(), 1u);
    }
    for (const std::string& f : folders) {
      vell::Journal j;
      ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), f, j).ok());
      EXPECT_EQ(j.state, vell::JournalState::kDone);
      EXPECT_EQ(vt::backupAsOriginal(f, "Backup", stem, std::string(stem) + ".DB"), original) << "incomplete backup";
    }
  }
}

TEST(BatchRebuild, RebuildsEveryTableAndLastsWithAFewSyncsOfTheFileSystem) {
  const Directory d = makeDirectory();
  for (const std::size_t jobs : {1u, 3u}) {
    SCOPED_TRACE("jobs " + std::to_string(jobs));
    fx::ScratchDir dir;
    const std::vector<std::string> paths = lay(d, dir.path());
    std::map<IoOp, std::uint64_t> ops;
    FaultFileSystem counting;
    counting.setHook([&](const px::test::IoEvent& e) {
      ++ops[e.op];
      return px::test::FaultAction::kProceed;
    });
    ASSERT_TRUE(rebuildAll(paths, counting, jobs).ok());
    // The order of durability is kept by barriers, not by a sync of each file and folder.
    EXPECT_EQ(ops[IoOp::kSync], 0u);
    EXPECT_EQ(ops[IoOp::kSyncDir], 0u);
    EXPECT_GT(ops[IoOp::kSyncFs], 0u);
    for (const char* stem : kStems) {
      const std::string db = dir.path() + "/" + stem + ".DB";
      vell::VerifyReport v;
      ASSERT_TRUE(vell::verifyTableAt(db, {}, v).ok());
      EXPECT_EQ(v.level, 0u) << stem;
      EXPECT_EQ(vt::recordSet(db), d.records.at(stem)) << stem;
    }
    expectEachOriginalOrRebuilt(dir.path(), d);
  }
}

TEST(BatchRebuild, EveryFailingOperationLeavesEachTableOriginalOrRebuilt) {
  const Directory d = makeDirectory();
  std::map<IoOp, std::uint64_t> ops;
  {
    fx::ScratchDir dir;
    FaultFileSystem counting;
    counting.setHook([&](const px::test::IoEvent& e) {
      ++ops[e.op];
      return px::test::FaultAction::kProceed;
    });
    ASSERT_TRUE(rebuildAll(lay(d, dir.path()), counting).ok());
  }
  for (const IoOp op : {IoOp::kMakeDir, IoOp::kCreate, IoOp::kWrite, IoOp::kSyncFs, IoOp::kRename, IoOp::kRemove,
                        IoOp::kLink}) {
    for (std::uint64_t n = 1; n <= ops[op]; ++n) {
      SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(op)) + ": the " + std::to_string(n) +
                   "th of " + std::to_string(ops[op]) + " fails");
      fx::ScratchDir dir;
      const std::vector<std::string> paths = lay(d, dir.path());
      FaultPlan plan;
      plan.failOp = op;
      plan.failAt = n;
      FaultFileSystem faults;
      faults.setPlan(plan);
      const px::Status s = rebuildAll(paths, faults);
      if (!s.ok()) { EXPECT_FALSE(s.message().empty()) << "a failure must say what and where"; }
      expectEachOriginalOrRebuilt(dir.path(), d);
    }
  }
}

// Only what a sync made last survives a power cut: this shows a barrier missing between two steps
// whose order matters.
TEST(BatchRebuild, PowerCutBeforeEverySyncRenameAndRemoval) {
  const Directory d = makeDirectory();
  std::uint64_t points = 0;
  {
    fx::ScratchDir dir;
    const std::vector<std::string> paths = lay(d, dir.path());
    px::test::PowerLossFileSystem counting(dir.path(), 0);
    ASSERT_TRUE(rebuildAll(paths, counting).ok());
    points = counting.cutPoints();
  }
  ASSERT_GT(points, 10u);
  for (std::uint64_t cutAt = 1; cutAt <= points; ++cutAt) {
    SCOPED_TRACE("power cut before point " + std::to_string(cutAt) + " of " + std::to_string(points));
    fx::ScratchDir dir;
    const std::vector<std::string> paths = lay(d, dir.path());
    const int code = vt::runInChild([&] {
      px::test::PowerLossFileSystem power(dir.path(), cutAt);
      return rebuildAll(paths, power);
    });
    EXPECT_EQ(code, 86);
    expectEachOriginalOrRebuilt(dir.path(), d);
  }
}

// A crash may leave a whole journal under its temporary name beside rebuilt files that lasted
// without the first journal's rename (the batch writes its "swap" journal with the rebuilt files):
// no journal in place, so the attempt was never decided, and the next call removes it.
TEST(BatchRebuild, AnAttemptWithoutAJournalInPlaceIsRemoved) {
  for (const vell::JournalState state : {vell::JournalState::kPrepare, vell::JournalState::kSwap}) {
    SCOPED_TRACE(state == vell::JournalState::kPrepare ? "prepare" : "swap");
    fx::ScratchDir dir;
    const fx::BuiltTable t = vt::buildOrders(dir.path(), 60);
    const vt::Snapshot before = vt::snapshot(dir.path());
    const std::string folder = dir.path() + "/Recovery/ORDERS.DB/rebuild-20261217T000000Z";
    ASSERT_TRUE(px::FileSystem::posix().makeDirectory(dir.path() + "/Recovery").ok());
    ASSERT_TRUE(px::FileSystem::posix().makeDirectory(dir.path() + "/Recovery/ORDERS.DB").ok());
    ASSERT_TRUE(px::FileSystem::posix().makeDirectory(folder).ok());
    vell::Journal journal;
    journal.state = state;
    journal.table = "ORDERS.DB";
    journal.backup = "Backup.Db";
    journal.moves = {{"Rebuild.DB", "ORDERS.DB"}};
    journal.kept = {{"Backup.Db", "ORDERS.DB"}};
    ASSERT_TRUE(vell::writeJournalFile(px::FileSystem::posix(), folder, journal, false).ok());
    const std::vector<std::uint8_t> half(100, 0x5A);
    ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), folder + "/Rebuild.DB", half, px::CreateMode::kNew, false).ok());

    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTableAt(t.dbPath, {}, v).ok());
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").empty());
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), vt::tableFilesOf(before));
  }
}

// A process allowed few descriptors (a low `ulimit -n`) rebuilds a directory in smaller batches,
// not with tables that fail to open: a batch holds each table's locks until it is done.
TEST(BatchRebuild, FewDescriptorsMakeSmallerBatchesNotFailures) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path(), 60);
  const std::multiset<std::string> records = vt::recordSet(t.dbPath);
  const vt::Snapshot family = vt::snapshot(dir.path());  // ORDERS.DB, .PX, .MB
  std::vector<std::string> paths;
  for (int i = 0; i < 40; ++i) {
    const std::string stem = "T" + std::to_string(100 + i);
    for (const auto& [name, bytes] : family)
      ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), dir.path() + "/" + stem + name.substr(name.rfind('.')), bytes,
                                px::CreateMode::kNew, false)
                      .ok());
    paths.push_back(dir.path() + "/" + stem + ".DB");
  }
  // 40 tables hold 160 descriptors in one batch; the child may have 128 open, its own included.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit few {};
    few.rlim_cur = few.rlim_max = 128;
    _exit(setrlimit(RLIMIT_NOFILE, &few) == 0 && rebuildAll(paths, px::FileSystem::posix()).ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const std::string& db : paths) {
    SCOPED_TRACE(db);
    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTableAt(db, {}, v).ok());
    EXPECT_EQ(vt::recordSet(db), records);
    EXPECT_EQ(vt::rebuildFoldersOf(dir.path(), px::baseName(db)).size(), 1u) << "not rebuilt";
  }
}

// Without a whole journal of ours, a folder is not known to be ours, and stays.
TEST(BatchRebuild, AFolderWithoutAWholeJournalStays) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path(), 60);
  const std::string folder = dir.path() + "/Recovery/ORDERS.DB/rebuild-20261217T000000Z";
  ASSERT_TRUE(px::FileSystem::posix().makeDirectory(dir.path() + "/Recovery").ok());
  ASSERT_TRUE(px::FileSystem::posix().makeDirectory(dir.path() + "/Recovery/ORDERS.DB").ok());
  ASSERT_TRUE(px::FileSystem::posix().makeDirectory(folder).ok());
  const std::vector<std::uint8_t> half(100, 0x5A);
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), folder + "/journal.new", half, px::CreateMode::kNew, false).ok());
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), folder + "/Rebuild.DB", half, px::CreateMode::kNew, false).ok());
  vell::VerifyReport v;
  ASSERT_TRUE(vell::verifyTableAt(t.dbPath, {}, v).ok());
  EXPECT_EQ(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").size(), 1u);
}

}  // namespace
