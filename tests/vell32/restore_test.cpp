// Restoring a rebuild's backup, interrupted at every operation that can fail or be cut short:
// once the library is called again, the table is the rebuilt one or the restored one, whole, and
// whatever it replaced is kept.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "swap_journal.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
using px::test::FaultAction;
using px::test::FaultFileSystem;
using px::test::FaultPlan;
using px::test::IoEvent;
using px::test::IoOp;

// A table rebuilt once: its files now, and the damaged files the rebuild's backup holds.
struct Rebuilt {
  // Whole-directory snapshots of the table before the rebuild and after it; only snapshots leave
  // makeRebuilt, so each case below lays them out afresh in a directory of its own.
  vt::Snapshot original, rebuilt;
  std::vector<std::pair<std::string, vt::Snapshot>> recoveryFiles;  // relative folder -> its files
};

// Builds a 60-record table, damages its header so the rebuild has work to do, rebuilds it once,
// and keeps its files before and after along with the recovery folders that rebuild left.
Rebuilt makeRebuilt() {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path(), 60);
  EXPECT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 3).ok());  // damage a rebuild repairs
  Rebuilt out;
  out.original = vt::snapshot(dir.path());
  vell::RebuildRequest request;
  vell::RebuildReport report;
  EXPECT_TRUE(vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), request, report).ok());
  out.rebuilt = vt::snapshot(dir.path());
  // The table's recovery folder first, then the rebuild's own folder beneath it, named by the last
  // part of the report's folder.
  for (const std::string& sub :
       {std::string("Recovery/ORDERS.DB"), std::string("Recovery/ORDERS.DB/") + px::baseName(report.folder)})
    out.recoveryFiles.emplace_back(sub, vt::snapshot(dir.file(sub)));
  return out;
}

// Lays out a table as it stands just after its rebuild, ready for a restore. The rebuilt files go
// down first, then each recovery folder is made before its files are written into it. Returns the
// path of the table's .DB.
std::string lay(const Rebuilt& r, const fx::ScratchDir& dir) {
  for (const auto& [name, bytes] : r.rebuilt)
    px::writeFile(px::FileSystem::posix(), dir.file(name), bytes, px::CreateMode::kReplace, false);
  for (const auto& [sub, files] : r.recoveryFiles) {
    dir.folder(sub);
    for (const auto& [name, bytes] : files)
      px::writeFile(px::FileSystem::posix(), dir.file(sub + "/" + name), bytes, px::CreateMode::kReplace, false);
  }
  return dir.file("ORDERS.DB");
}

// The restore's report is dropped; the callers judge only the status and what is left on disk.
px::Status restore(const std::string& db, px::FileSystem& fileSystem) {
  vell::RestoreRequest request;
  request.fileSystem = &fileSystem;
  vell::RestoreReport report;
  return vell::restoreTableAt(db, request, report);
}

// A library call first settles any restore left unfinished. After that, the table must be either
// the rebuilt one with only the rebuild's folder, or the original one with a second folder whose
// backup holds the rebuilt table. In both cases, every folder's journal must read done.
void expectRebuiltOrRestored(const fx::ScratchDir& dir, const Rebuilt& r) {
  vell::VerifyReport v;
  ASSERT_TRUE(vell::verifyTableAt(dir.file("ORDERS.DB"), {}, v).ok());  // the next call settles
  const vt::Snapshot now = vt::tableFilesOf(vt::snapshot(dir.path()));
  const std::vector<std::string> folders = vt::rebuildFoldersOf(dir.path(), "ORDERS.DB");
  if (now == vt::tableFilesOf(r.rebuilt)) {
    EXPECT_EQ(folders.size(), 1u) << "an undone restore left its folder";
  } else {
    EXPECT_EQ(now, vt::tableFilesOf(r.original)) << "neither the rebuilt table nor the restored one";
    ASSERT_EQ(folders.size(), 2u);
    // The second folder is taken as the restore's.
    EXPECT_EQ(vt::backupAsOriginal(folders[1], "Backup", "ORDERS", "ORDERS.DB"), vt::tableFilesOf(r.rebuilt))
        << "the restore's backup is not the rebuilt table";
  }
  for (const std::string& f : folders) {
    vell::Journal j;
    ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), f, j).ok());
    EXPECT_EQ(j.state, vell::JournalState::kDone) << f;
  }
}

// A fault-free run first counts the operations of each kind. Then each case fails just one of
// them, the nth of its kind, so a restore of, say, 3 reads and 2 renames gives 5 cases.
TEST(RestoreCrash, EveryFailingOperationLeavesRebuiltOrRestored) {
  const Rebuilt r = makeRebuilt();
  std::map<IoOp, std::uint64_t> counts;
  {
    fx::ScratchDir dir;
    FaultFileSystem counting;
    counting.setHook([&](const IoEvent& e) {
      ++counts[e.op];
      return FaultAction::kProceed;
    });
    // Run without faults, the restore brings back the original table files.
    ASSERT_TRUE(restore(lay(r, dir), counting).ok());
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), vt::tableFilesOf(r.original));
  }
  for (const auto& [op, count] : counts) {
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(op)) + ": the " + std::to_string(n) + "th of " +
                   std::to_string(count) + " fails");
      fx::ScratchDir dir;
      const std::string db = lay(r, dir);
      FaultPlan plan;
      plan.failOp = op;
      plan.failAt = n;
      FaultFileSystem faults;
      faults.setPlan(plan);
      const px::Status s = restore(db, faults);
      // A restore may still succeed after an injected failure; only a failing one must explain
      // itself.
      if (!s.ok()) {
        EXPECT_FALSE(s.message().empty()) << "a failure must say what and where";
      }
      expectRebuiltOrRestored(dir, r);
    }
  }
}

// Each pass stops the restore one disk-changing operation later than the pass before. Exit 86
// counts as a stop and 0 as a run that reached its end, which ends the loop; 1000 passes bound it.
TEST(RestoreCrash, StopAtEveryDiskChangingOperation) {
  const Rebuilt r = makeRebuilt();
  for (std::uint64_t stopAt = 1;; ++stopAt) {
    SCOPED_TRACE("stopped at operation " + std::to_string(stopAt));
    fx::ScratchDir dir;
    const std::string db = lay(r, dir);
    const int code = vt::runStoppedAt(stopAt, [&](px::FileSystem& fs) { return restore(db, fs); });
    EXPECT_TRUE(code == 86 || code == 0) << "exit " << code;
    expectRebuiltOrRestored(dir, r);
    if (code == 0) break;
    ASSERT_LT(stopAt, 1000u) << "the restore never finished";
  }
}

}  // namespace
