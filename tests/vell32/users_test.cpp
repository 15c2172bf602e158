// The application still using the table: its lock files beside the table, held or left behind by
// a crash, and other processes with the table's files open. A rebuild refuses while they are live
// and changes nothing; a verification gives its verdict and says the table was in use.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "table_users.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

// Another process with `path` open, and with a byte-range lock on its first byte when `lockIt`, as
// the engine keeps on its lock files. Gone when destroyed.
class OtherProcess {
 public:
  OtherProcess(const std::string& path, bool lockIt) {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock fl {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      fl.l_len = 1;
      const bool held = fd >= 0 && (!lockIt || fcntl(fd, F_SETLK, &fl) == 0);
      const char c = held ? 'y' : 'n';
      if (write(ready[1], &c, 1) != 1) _exit(2);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char c = 0;
    held_ = read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
  }
  OtherProcess(const OtherProcess&) = delete;
  OtherProcess& operator=(const OtherProcess&) = delete;
  ~OtherProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

const px::Finding* findingOf(const std::vector<vell::LevelledFinding>& findings, px::FindingKind kind) {
  for (const vell::LevelledFinding& f : findings)
    if (f.finding.kind == kind) return &f.finding;
  return nullptr;
}

void makeFile(const std::string& path) {
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), path, {}, px::CreateMode::kNew, false).ok());
}

px::Status rebuild(const std::string& db, vell::RebuildReport& r, const vell::RebuildRequest& request = {}) {
  return vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, r);
}

struct DamagedTable {
  fx::ScratchDir dir;
  fx::BuiltTable table = vt::buildOrders(dir.path());
  DamagedTable() { EXPECT_TRUE(fx::setHeaderU32(table.dbPath, 0x06, 1).ok()); }
};

// The engine's files, in the letter cases they are found in.
const char* const kLockFileNames[] = {"PDOXUSRS.LCK", "paradox.lck", "Orders.LCK", "PdoxUsrs.Net"};

TEST(LockFiles, HeldOnesStopTheRebuildAndChangeNothing) {
  for (const char* name : kLockFileNames) {
    SCOPED_TRACE(name);
    DamagedTable t;
    makeFile(t.dir.file(name));
    OtherProcess application(t.dir.file(name), true);
    ASSERT_TRUE(application.held());
    const vt::Snapshot before = vt::snapshot(t.dir.path());

    vell::RebuildReport r;
    const px::Status s = rebuild(t.table.dbPath, r);
    EXPECT_EQ(s.code, px::Code::kTableInUse);
    EXPECT_NE(s.message().find("in use by the application: " + std::string(name)), std::string::npos) << s.message();
    EXPECT_EQ(vt::snapshot(t.dir.path()), before);
    EXPECT_FALSE(px::FileSystem::posix().directoryExists(t.dir.file("Recovery")));

    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTable(t.table.dbPath.c_str(), {}, v).ok());
    EXPECT_EQ(v.level, 1u);
    const px::Finding* inUse = findingOf(v.findings, px::FindingKind::kTableInUse);
    ASSERT_NE(inUse, nullptr);
    EXPECT_NE(inUse->detail.name.find(name), std::string::npos) << inUse->message();
  }
}

TEST(LockFiles, LeftBehindOnesAreNamedNotObeyed) {
  for (const char* name : kLockFileNames) {
    SCOPED_TRACE(name);
    DamagedTable t;
    makeFile(t.dir.file(name));
    makeFile(t.dir.file("OTHER.LCK"));  // another table's: none of this one's business

    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTable(t.table.dbPath.c_str(), {}, v).ok());
    EXPECT_EQ(findingOf(v.findings, px::FindingKind::kTableInUse), nullptr);
    vell::RebuildReport r;
    const px::Status s = rebuild(t.table.dbPath, r);
    ASSERT_TRUE(s.ok()) << s.message();
    for (const std::vector<vell::LevelledFinding>* findings : {&v.findings, &r.findings}) {
      const px::Finding* stale = findingOf(*findings, px::FindingKind::kStaleLockFiles);
      ASSERT_NE(stale, nullptr);
      EXPECT_NE(stale->detail.name.find(name), std::string::npos) << stale->message();
      EXPECT_EQ(stale->detail.name.find("OTHER.LCK"), std::string::npos) << stale->message();
    }
    EXPECT_TRUE(px::FileSystem::posix().fileExists(t.dir.file(name)));  // not ours to remove
  }
}

// A mount that does not forward locks cannot be had here: the faulting file system (a scripted
// stand-in) refuses the lock attempt on the lock file, as such a mount does.
TEST(LockFiles, WhereNobodyCanTellTheOperatorDecides) {
  DamagedTable t;
  makeFile(t.dir.file("PARADOX.LCK"));
  px::test::FaultFileSystem faults;
  faults.setHook([](const px::test::IoEvent& e) {
    const bool lockFile = e.path.size() > 4 && e.path.substr(e.path.size() - 4) == ".LCK";
    return e.op == px::test::IoOp::kLock && lockFile ? px::test::FaultAction::kFail : px::test::FaultAction::kProceed;
  });
  vell::RebuildRequest request;
  request.fileSystem = &faults;
  vell::RebuildReport r;
  const px::Status refused = rebuild(t.table.dbPath, r, request);
  EXPECT_EQ(refused.code, px::Code::kTableInUse);
  EXPECT_NE(refused.message().find("cannot be told (PARADOX.LCK"), std::string::npos) << refused.message();
  EXPECT_NE(refused.message().find("--ignore-lock-files"), std::string::npos) << refused.message();
  EXPECT_FALSE(px::FileSystem::posix().directoryExists(t.dir.file("Recovery")));

  request.ignoreLockFiles = true;
  const px::Status s = rebuild(t.table.dbPath, r, request);
  EXPECT_TRUE(s.ok()) << s.message();
}

TEST(OtherProcesses, WithTheTableOpenStopTheRebuild) {
  for (const char* file : {"ORDERS.DB", "ORDERS.MB"}) {
    SCOPED_TRACE(file);
    DamagedTable t;
    OtherProcess reader(t.dir.file(file), false);
    ASSERT_TRUE(reader.held());
    const std::string pid = "pid " + std::to_string(reader.pid());
    const vt::Snapshot before = vt::snapshot(t.dir.path());

    vell::RebuildReport r;
    const px::Status s = rebuild(t.table.dbPath, r);
    EXPECT_EQ(s.code, px::Code::kTableInUse);
    EXPECT_NE(s.message().find(pid), std::string::npos) << s.message();
    EXPECT_EQ(vt::snapshot(t.dir.path()), before);

    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTable(t.table.dbPath.c_str(), {}, v).ok());
    EXPECT_EQ(v.level, 1u);
    const px::Finding* inUse = findingOf(v.findings, px::FindingKind::kTableInUse);
    ASSERT_NE(inUse, nullptr);
    EXPECT_NE(inUse->detail.name.find(pid), std::string::npos) << inUse->message();
  }
}

TEST(OtherProcesses, WithTheTableOpenStopARestore) {
  DamagedTable t;
  vell::RebuildReport r;
  ASSERT_TRUE(rebuild(t.table.dbPath, r).ok());
  for (const bool lockFile : {false, true}) {
    SCOPED_TRACE(lockFile ? "PARADOX.LCK held" : "ORDERS.DB open");
    if (lockFile) makeFile(t.dir.file("PARADOX.LCK"));
    OtherProcess user(t.dir.file(lockFile ? "PARADOX.LCK" : "ORDERS.DB"), lockFile);
    ASSERT_TRUE(user.held());
    const vt::Snapshot before = vt::snapshot(t.dir.path());
    vell::RestoreReport restored;
    const px::Status s = vell::restoreTableAt(t.table.dbPath, {}, restored);
    EXPECT_EQ(s.code, px::Code::kTableInUse) << s.message();
    EXPECT_EQ(vt::snapshot(t.dir.path()), before) << "the files the application writes into stay";
    EXPECT_EQ(vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB").size(), 1u);
  }
}

// Which mounts pass locks on to the other users of a shared folder, from the mount table's text.
TEST(LockFiles, OnlyMountsThatPassLocksOnCanTellStaleFromHeld) {
  const std::string mounts =
      "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
      "40 22 0:40 / /srv/nfs rw,relatime - nfs4 server:/export rw,vers=4.2,local_lock=none\n"
      "41 22 0:41 / /srv/nfs-local rw,relatime - nfs server:/export rw,vers=3,local_lock=all\n"
      "42 22 0:42 / /srv/nfs-nolock rw,relatime - nfs server:/export rw,nolock\n"
      "43 22 0:43 / /srv/smb rw,relatime - cifs //server/share rw,vers=3.0\n"
      "44 22 0:44 / /srv/smb-nobrl rw,relatime - cifs //server/share rw,vers=3.0,nobrl\n"
      "45 22 0:45 / /srv/over\\040ssh rw,nosuid - fuse.sshfs user@host:/data rw,user_id=0\n"
      "46 43 0:46 / /srv/smb/inner rw - ext4 /dev/sdb1 rw\n";
  const struct {
    const char* directory;
    bool tells;
  } kCases[] = {
      {"/home/data", true},       {"/srv/nfs/tables", true},  {"/srv/nfs-local/tables", false},
      {"/srv/nfs-nolock", false}, {"/srv/smb/tables", true},  {"/srv/smb-nobrl/tables", false},
      {"/srv/over ssh/t", false}, {"/srv/smb/inner/t", true}, {"/srv/nfs-localx", true},
  };
  for (const auto& c : kCases) EXPECT_EQ(vell::locksReachOtherUsers(mounts, c.directory), c.tells) << c.directory;
}

}  // namespace

namespace {

// A verification that a rebuild is to follow gives its verdict as ever; the rebuild is refused
// and changes nothing.
TEST(LockFiles, HeldOnesLeaveTheVerdictAndStopTheRebuildAfterIt) {
  DamagedTable t;
  makeFile(t.dir.file("PARADOX.LCK"));
  OtherProcess application(t.dir.file("PARADOX.LCK"), true);
  ASSERT_TRUE(application.held());
  const vt::Snapshot before = vt::snapshot(t.dir.path());

  vell::VerifyReport v;
  vell::RebuildReport r;
  px::Status rebuilt;
  int asked = 0;
  const px::Status checked = vell::verifyThenRebuildAt(
      t.table.dbPath, {}, [&](const vell::VerifyReport&) { return ++asked > 0; }, "Rebuild.DB", {}, v, r, rebuilt);
  ASSERT_TRUE(checked.ok()) << checked.message();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(v.level, 1u);
  EXPECT_NE(findingOf(v.findings, px::FindingKind::kTableInUse), nullptr);
  EXPECT_EQ(rebuilt.code, px::Code::kTableInUse);
  EXPECT_TRUE(vt::rebuildFoldersOf(t.dir.path(), "ORDERS.DB").empty());
  // The table's own files as they were (the verification's problem list is in its folder).
  const vt::Snapshot after = vt::snapshot(t.dir.path());
  for (const auto& [name, bytes] : before) EXPECT_EQ(after.at(name), bytes) << name;
}

}  // namespace
