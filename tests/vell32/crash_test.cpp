// A rebuild stopped anywhere: by a failing write, sync, rename ... (the faulting file system, the
// only stand-in here), by a simulated crash at each disk-changing operation, by a power cut that
// loses whatever was not synced, and by SIGKILL at random moments. Each time, once the next call has finished or undone the swap, the table is the
// original byte for byte or the whole rebuilt one, with a complete backup of the original.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/power_loss_file_system.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"
#include "swap_journal.h"

namespace {

namespace fx = px::fixtures;
using px::test::FaultAction;
using px::test::FaultFileSystem;
using px::test::FaultPlan;
using px::test::IoEvent;
using px::test::IoOp;

// A damaged table to rebuild, kept as bytes so each attempt starts from the same files.
struct Template {
  vt::Snapshot files;
  std::multiset<std::string> records;
};

Template makeTemplate(std::uint64_t rows) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path(), rows);
  Template out;
  out.records = vt::recordSet(t.dbPath);
  EXPECT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 3).ok());  // damage a rebuild repairs
  out.files = vt::snapshot(dir.path());
  return out;
}

std::string lay(const Template& t, const std::string& dir) {
  for (const auto& [name, bytes] : t.files)
    px::writeFile(px::FileSystem::posix(), dir + "/" + name, bytes, px::CreateMode::kReplace, false);
  return dir + "/ORDERS.DB";
}

// What must hold after an interrupted rebuild, once the library has been called on the table again.
void expectOriginalOrRebuilt(const std::string& dir, const Template& t) {
  const std::string db = dir + "/ORDERS.DB";
  vell::VerifyReport v;
  const px::Status s = vell::verifyTable(db.c_str(), {}, v);  // the next call: finishes or undoes
  ASSERT_TRUE(s.ok()) << s.message();
  const vt::Snapshot now = vt::snapshot(dir);
  const std::vector<std::string> folders = vt::rebuildFoldersOf(dir, "ORDERS.DB");
  if (now == t.files) {
    EXPECT_TRUE(folders.empty()) << "an undone rebuild left its folder";
  } else {
    EXPECT_EQ(v.level, 0u) << "neither the original nor a whole rebuilt table";
    EXPECT_EQ(vt::recordSet(db), t.records);
    ASSERT_EQ(folders.size(), 1u);
  }
  for (const std::string& f : folders) {
    vell::Journal j;
    ASSERT_TRUE(vell::readJournal(px::FileSystem::posix(), f, j).ok());
    EXPECT_EQ(j.state, vell::JournalState::kDone);
    EXPECT_EQ(vt::backupAsOriginal(f, "Backup", "ORDERS", "ORDERS.DB"), t.files) << "incomplete backup";
  }
}

// How many operations of each kind one undisturbed rebuild makes, and how many change the disk.
struct Operations {
  std::map<IoOp, std::uint64_t> byKind;
  std::uint64_t mutating = 0;
};

// A rebuild of the table in `db`, on the given file system.
px::Status rebuild(const std::string& db, px::FileSystem& fileSystem) {
  vell::RebuildRequest request;
  request.fileSystem = &fileSystem;
  vell::RebuildReport r;
  return vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, r);
}

Operations operationsOfOneRebuild(const Template& t) {
  fx::ScratchDir dir;
  const std::string db = lay(t, dir.path());
  Operations ops;
  FaultFileSystem counting;
  counting.setHook([&ops](const IoEvent& e) {
    ++ops.byKind[e.op];
    return FaultAction::kProceed;
  });
  EXPECT_TRUE(rebuild(db, counting).ok());
  ops.mutating = counting.mutatingOperations();
  return ops;
}

TEST(RebuildCrash, EveryFailingOperationLeavesOriginalOrRebuilt) {
  const Template t = makeTemplate(60);
  const Operations ops = operationsOfOneRebuild(t);
  for (const IoOp op : {IoOp::kMakeDir, IoOp::kCreate, IoOp::kWrite, IoOp::kSync, IoOp::kSyncDir, IoOp::kRename,
                        IoOp::kRemove, IoOp::kLock, IoOp::kOpenRead, IoOp::kRead, IoOp::kLink}) {
    const auto found = ops.byKind.find(op);
    const std::uint64_t count = found == ops.byKind.end() ? 0 : found->second;
    for (std::uint64_t n = 1; n <= count; ++n) {
      SCOPED_TRACE("operation kind " + std::to_string(static_cast<int>(op)) + ": the " + std::to_string(n) +
                   "th of " + std::to_string(count) + " fails");
      fx::ScratchDir dir;
      const std::string db = lay(t, dir.path());
      FaultPlan plan;
      plan.failOp = op;
      plan.failAt = n;
      FaultFileSystem faults;
      faults.setPlan(plan);
      const px::Status s = rebuild(db, faults);
      if (!s.ok()) { EXPECT_FALSE(s.message().empty()) << "a failure must say what and where"; }
      expectOriginalOrRebuilt(dir.path(), t);
    }
  }
}

TEST(RebuildCrash, StopAtEveryDiskChangingOperation) {
  const Template t = makeTemplate(60);
  const std::uint64_t total = operationsOfOneRebuild(t).mutating;
  for (std::uint64_t stopAt = 1; stopAt <= total + 1; ++stopAt) {
    SCOPED_TRACE("stopped at operation " + std::to_string(stopAt));
    fx::ScratchDir dir;
    const std::string db = lay(t, dir.path());
    const int code = vt::runStoppedAt(stopAt, [&](px::FileSystem& fs) { return rebuild(db, fs); });
    EXPECT_TRUE(code == 86 || code == 0) << "exit " << code;
    expectOriginalOrRebuilt(dir.path(), t);
    if (code == 0) {
      EXPECT_EQ(stopAt, total + 1);
      break;
    }
  }
}

// The process's writes stay in the page cache when it is killed; a power cut takes every write and
// directory entry not yet synced with it, so only this shows a sync missing before a rename.
TEST(RebuildCrash, PowerCutBeforeEverySyncAndRename) {
  const Template t = makeTemplate(60);
  std::uint64_t points = 0;
  {
    fx::ScratchDir dir;
    const std::string db = lay(t, dir.path());
    px::test::PowerLossFileSystem counting(dir.path(), 0);
    ASSERT_TRUE(rebuild(db, counting).ok());
    points = counting.cutPoints();
  }
  ASSERT_GT(points, 10u);
  for (std::uint64_t cutAt = 1; cutAt <= points; ++cutAt) {
    SCOPED_TRACE("power cut before point " + std::to_string(cutAt) + " of " + std::to_string(points));
    fx::ScratchDir dir;
    const std::string db = lay(t, dir.path());
    const int code = vt::runInChild([&] {
      px::test::PowerLossFileSystem power(dir.path(), cutAt);
      return rebuild(db, power);
    });
    EXPECT_EQ(code, 86);
    expectOriginalOrRebuilt(dir.path(), t);
  }
}

TEST(RebuildCrash, KilledAtRandomMoments) {
  const Template t = makeTemplate(3000);
  std::mt19937 random(20261216);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fx::ScratchDir dir;
    const std::string db = lay(t, dir.path());
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(ready[0]);
      const char go = 'g';
      if (write(ready[1], &go, 1) != 1) _exit(2);
      _exit(rebuild(db, px::FileSystem::posix()).ok() ? 0 : 1);
    }
    close(ready[1]);
    char go = 0;
    ASSERT_EQ(read(ready[0], &go, 1), 1);
    close(ready[0]);
    usleep(std::uniform_int_distribution<unsigned>(0, 400000)(random));
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    expectOriginalOrRebuilt(dir.path(), t);
  }
}

}  // namespace
