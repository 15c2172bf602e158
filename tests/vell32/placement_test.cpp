// Where side tables go, and the lock: side tables never among the tables, one folder per rebuild,
// no earlier backup overwritten, a verdict even where nothing can be written, and a table in use by
// another process left alone.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& [name, bytes] : vt::snapshot(dir)) out.push_back(name);
  return out;
}

TEST(SideTables, LiveInTheTablesRecoveryFolderNeverAmongTheTables) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
  const std::vector<std::string> tables = filesIn(dir.path());

  vell::VerifyReport v;
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, v).ok());
  EXPECT_EQ(v.problemTablePath, dir.path() + "/Recovery/ORDERS.DB/verify/VERIFY.DB");
  vell::RebuildReport first, second;
  ASSERT_TRUE(vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, first).ok());
  const vt::Snapshot firstBackup = vt::snapshot(first.folder);
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 2).ok());
  ASSERT_TRUE(vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, second).ok());

  // Nothing new among the tables: the same files, and the one recovery folder beside them.
  EXPECT_EQ(filesIn(dir.path()), tables);
  std::vector<std::string> entries;
  ASSERT_TRUE(px::FileSystem::posix().listDirectory(dir.path() + "/Recovery", entries).ok());
  EXPECT_EQ(entries, std::vector<std::string>{"ORDERS.DB"});
  // Each rebuild has a folder of its own; the first one's backup is as it was.
  EXPECT_NE(first.folder, second.folder);
  EXPECT_EQ(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").size(), 2u);
  EXPECT_EQ(vt::snapshot(first.folder), firstBackup);
  EXPECT_EQ(px::parentDirectory(first.folder), dir.path() + "/Recovery/ORDERS.DB");
}

TEST(SideTables, VerdictStandsWhereNothingCanBeWritten) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
  // A directory that refuses new entries: the file system fails every directory creation (running
  // as root, permissions would not stop the library).
  px::test::FaultPlan plan;
  plan.failOp = px::test::IoOp::kMakeDir;
  plan.failAt = 1;
  plan.failAllAfter = true;
  px::test::FaultFileSystem faults;
  faults.setPlan(plan);
  vell::VerifyRequest request;
  request.fileSystem = &faults;
  vell::VerifyReport v;
  const px::Status s = vell::verifyTable(t.dbPath.c_str(), request, v);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(v.level, 1u);
  EXPECT_TRUE(v.problemTablePath.empty());
  EXPECT_FALSE(v.problemTableNote.empty());
  EXPECT_FALSE(px::FileSystem::posix().fileExists(dir.path() + "/Recovery"));
}

// A verification without findings writes no problem list, and takes away the one an earlier
// verification left: what is there is always the latest verification's.
TEST(SideTables, AVerificationWithoutFindingsLeavesNoProblemList) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  const std::string list = dir.path() + "/Recovery/ORDERS.DB/verify/VERIFY.DB";
  vell::VerifyReport v;
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, v).ok());
  ASSERT_TRUE(v.findings.empty());
  EXPECT_TRUE(v.problemTablePath.empty());
  EXPECT_TRUE(v.problemTableNote.empty());
  EXPECT_FALSE(px::FileSystem::posix().fileExists(list));

  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, v).ok());
  EXPECT_EQ(v.problemTablePath, list);
  EXPECT_TRUE(px::FileSystem::posix().fileExists(list));

  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 60).ok());
  ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, v).ok());
  EXPECT_TRUE(v.findings.empty());
  EXPECT_TRUE(v.problemTablePath.empty());
  EXPECT_FALSE(px::FileSystem::posix().fileExists(list));
}

TEST(SideTables, NamesWithADirectoryPartAreRefused) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  const vt::Snapshot before = vt::snapshot(dir.path());
  for (const char* bad : {"../VERIFY.DB", "sub/VERIFY.DB", "sub\\VERIFY.DB", "..", ""}) {
    SCOPED_TRACE(bad);
    vell::VerifyRequest vr;
    vr.problemTable = bad;
    vell::VerifyReport v;
    EXPECT_EQ(vell::verifyTable(t.dbPath.c_str(), vr, v).code, px::Code::kInvalidArgument);
    vell::RebuildRequest rr;
    rr.backupTable = bad;
    vell::RebuildReport r;
    EXPECT_EQ(vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), rr, r).code,
              px::Code::kInvalidArgument);
  }
  vell::RebuildRequest same;
  same.problemTable = "backup.db";  // the same stem as the backup's "Backup.Db"
  vell::RebuildReport r;
  EXPECT_EQ(vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), same, r).code,
            px::Code::kInvalidArgument);
  EXPECT_EQ(vt::snapshot(dir.path()), before);
}

TEST(SideTables, TablePathsTakeEitherSeparatorAndNoExtension) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  for (const std::string& path : {dir.path() + "\\ORDERS.DB", dir.path() + "/ORDERS", dir.path() + "\\ORDERS"}) {
    SCOPED_TRACE(path);
    vell::VerifyReport v;
    const px::Status s = vell::verifyTable(path.c_str(), {}, v);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(v.level, 0u);
  }
  vell::VerifyReport v;
  EXPECT_EQ(vell::verifyTable((dir.path() + "/MISSING.DB").c_str(), {}, v).code, px::Code::kFileNotFound);
  EXPECT_EQ(vell::verifyTable((dir.path() + "/ORDERS.PX").c_str(), {}, v).code, px::Code::kNotParadox);
}

// A file of another kind under a table's name cannot be checked at all: a status, not a verdict.
// A Paradox header that lost its tail, or a file of zeros, is still a table with nothing left.
TEST(SideTables, FilesOfAnotherKindAreNotVerdicts) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  const std::vector<std::uint8_t> real = fx::readAll(t.dbPath);
  std::vector<std::uint8_t> noise(3000);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::string text = "hello world, this is not a table\n";
  // A dBASE III header: version, date, record count, header and record length, then a field.
  std::vector<std::uint8_t> dbase = {0x03, 0x7E, 0x0C, 0x10, 0x02, 0, 0, 0, 0x41, 0, 0x20, 0};
  dbase.resize(32, 0);
  for (const char c : std::string("NAME\0\0\0\0\0\0\0C")) dbase.push_back(static_cast<std::uint8_t>(c));
  dbase.resize(128, 0x20);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool table;  // a verdict (level 4) rather than kNotParadox
  };
  const Case cases[] = {
      {"text", {text.begin(), text.end()}, false},
      {"random bytes", noise, false},
      {"a dBASE table", dbase, false},
      {"a Paradox header cut at 40 bytes", {real.begin(), real.begin() + 40}, true},
      {"zeros", std::vector<std::uint8_t>(4096, 0), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "/OTHER.DB";
    ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), path, c.bytes, px::CreateMode::kReplace, false).ok());
    vell::VerifyReport v;
    const px::Status s = vell::verifyTable(path.c_str(), {}, v);
    if (c.table) {
      EXPECT_TRUE(s.ok()) << s.message();
      EXPECT_EQ(v.level, 4u);
    } else {
      EXPECT_EQ(s.code, px::Code::kNotParadox) << s.message();
    }
    EXPECT_EQ(fx::readAll(path), c.bytes) << "verification never writes";
  }
}

// Another process holds a lock on one of the table's files until told to let go.
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      px::FileLock lock;
      const char ok = px::FileLock::acquire(px::FileSystem::posix(), path, px::LockMode::kExclusive, lock).ok() ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      if (read(release_[0], &c, 1) < 0) _exit(3);
      _exit(0);
    }
    char ok = 0;
    EXPECT_EQ(read(ready[0], &ok, 1), 1);
    EXPECT_EQ(ok, 'y');
    close(ready[0]);
    close(ready[1]);
  }
  ~Holder() {
    const char c = 'x';
    EXPECT_EQ(write(release_[1], &c, 1), 1);
    int status = 0;
    waitpid(pid_, &status, 0);
    close(release_[0]);
    close(release_[1]);
  }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
};

TEST(TableLock, TableInUseByAnotherProcessIsLeftAlone) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
  for (const std::string& held : {t.dbPath, t.pxPath, t.mbPath}) {
    SCOPED_TRACE(held);
    const vt::Snapshot before = vt::snapshot(dir.path());
    {
      Holder other(held);
      vell::RebuildReport r;
      const px::Status s = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, r);
      EXPECT_EQ(s.code, px::Code::kTableInUse);
      EXPECT_NE(s.message().find(px::baseName(held)), std::string::npos) << s.message();
      vell::VerifyReport v;
      EXPECT_EQ(vell::verifyTable(t.dbPath.c_str(), {}, v).code, px::Code::kTableInUse);
    }
    EXPECT_EQ(vt::snapshot(dir.path()), before);
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").empty());
  }
  // Once the other process lets go, the rebuild runs.
  vell::RebuildReport r;
  EXPECT_TRUE(vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, r).ok());
}

}  // namespace
