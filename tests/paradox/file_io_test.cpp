// The disk door: errors carry the path, the fault seam fails or stops exactly the operation it
// names, and locks conflict between holders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "paradox/table_writer.h"

namespace {

using namespace px;
using namespace px::fixtures;
using Bytes = std::vector<std::uint8_t>;

// Clears the process-wide seam whatever the test did.
struct SeamGuard {
  ~SeamGuard() {
    setFaultPlan(std::nullopt);
    setFaultHook({});
  }
};

TEST(FileIo, MissingFilesAreNamed) {
  ScratchDir dir;
  MappedFile m;
  const Status s = MappedFile::open(dir.file("NOPE.DB"), m);
  EXPECT_EQ(s.code, Code::kFileNotFound);
  EXPECT_THAT(s.message(), ::testing::HasSubstr("NOPE.DB"));
  std::vector<std::uint8_t> out;
  EXPECT_EQ(readFile(dir.file("NOPE.DB"), out).code, Code::kFileNotFound);
  EXPECT_EQ(removeFile(dir.file("NOPE.DB"), false).code, Code::kFileRemoveFailed);
  EXPECT_TRUE(removeFile(dir.file("NOPE.DB"), true).ok());
}

TEST(FileIo, WritesReadBackAndRefuseOversizedReads) {
  ScratchDir dir;
  const Bytes data(10000, 0x5A);
  ASSERT_TRUE(writeFile(dir.file("a.bin"), data, CreateMode::kNew, true).ok());
  EXPECT_EQ(writeFile(dir.file("a.bin"), data, CreateMode::kNew, false).code, Code::kFileWriteFailed);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(readFile(dir.file("a.bin"), back).ok());
  EXPECT_EQ(back, data);
  EXPECT_EQ(readFile(dir.file("a.bin"), back, 100).code, Code::kFileUnreadable);
  OutputFile f;
  ASSERT_TRUE(OutputFile::create(dir.file("b.bin"), CreateMode::kReplace, f, 4096).ok());
  ASSERT_TRUE(f.append(data).ok());
  ASSERT_TRUE(f.writeAt(0, Bytes{1, 2, 3}).ok());
  ASSERT_TRUE(f.append(Bytes{9}).ok());
  ASSERT_TRUE(f.close().ok());
  ASSERT_TRUE(readFile(dir.file("b.bin"), back).ok());
  ASSERT_EQ(back.size(), 10001u);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[3], 0x5A);
  EXPECT_EQ(back[10000], 9);
}

TEST(FileIo, FaultPlanFailsTheNthOperationOfItsKind) {
  SeamGuard guard;
  ScratchDir dir;
  struct Case { IoOp op; std::uint64_t at; Code code; };
  const Case kCases[] = {
      {IoOp::kWrite, 2, Code::kFileWriteFailed},
      {IoOp::kSync, 1, Code::kFileSyncFailed},
      {IoOp::kRename, 1, Code::kFileRenameFailed},
      {IoOp::kRemove, 1, Code::kFileRemoveFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    FaultPlan plan;
    plan.failOp = c.op;
    plan.failAt = c.at;
    setFaultPlan(plan);
    Status first, second;
    switch (c.op) {
      case IoOp::kWrite:
        first = writeFile(dir.file("w1"), Bytes{1}, CreateMode::kReplace, false);
        second = writeFile(dir.file("w2"), Bytes{1}, CreateMode::kReplace, false);
        break;
      case IoOp::kSync:
        first = writeFile(dir.file("s1"), Bytes{1}, CreateMode::kReplace, true);
        second = writeFile(dir.file("s2"), Bytes{1}, CreateMode::kReplace, true);
        std::swap(first, second);  // the first sync is the one that fails
        break;
      case IoOp::kRename:
        writeFile(dir.file("r1"), Bytes{1}, CreateMode::kReplace, false);
        second = renameFile(dir.file("r1"), dir.file("r2"));
        first = Status::success();
        break;
      default:
        writeFile(dir.file("x1"), Bytes{1}, CreateMode::kReplace, false);
        second = removeFile(dir.file("x1"));
        first = Status::success();
        break;
    }
    EXPECT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(second.code, c.code) << second.message();
  }
  setFaultPlan(std::nullopt);
  EXPECT_TRUE(renameFile(dir.file("r1"), dir.file("r2")).ok());  // untouched by the failed call
}

TEST(FileIo, HookSeesEveryOperationAndCanFailOne) {
  SeamGuard guard;
  ScratchDir dir;
  std::vector<IoOp> seen;
  setFaultHook([&](IoOp op, std::string_view path, std::uint64_t) {
    seen.push_back(op);
    return (op == IoOp::kRename && path.find("keep") != std::string_view::npos) ? FaultAction::kFail
                                                                                : FaultAction::kProceed;
  });
  ASSERT_TRUE(writeFile(dir.file("keep"), Bytes{1}, CreateMode::kReplace, true).ok());
  EXPECT_EQ(renameFile(dir.file("keep"), dir.file("gone")).code, Code::kFileRenameFailed);
  EXPECT_TRUE(fileExists(dir.file("keep")));
  EXPECT_THAT(seen, ::testing::ElementsAre(IoOp::kCreate, IoOp::kWrite, IoOp::kSync, IoOp::kRename));
  EXPECT_EQ(mutatingOperationCount(), 4u);
}

// Putting bytes in place at an offset: changed in the buffer while they are still there, written
// on their own once they are on disk; either way the file holds them, and nothing else moves.
TEST(FileIo, WritingAtAnOffsetLandsWhetherOrNotItWasFlushed) {
  SeamGuard guard;
  ScratchDir dir;
  std::uint64_t writes = 0;
  setFaultHook([&](IoOp op, std::string_view, std::uint64_t) {
    if (op == IoOp::kWrite) ++writes;
    return FaultAction::kProceed;
  });
  OutputFile out;
  ASSERT_TRUE(OutputFile::create(dir.file("F"), CreateMode::kReplace, out, 4096).ok());
  Bytes expected(10000);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 7);
  ASSERT_TRUE(out.append(expected).ok());  // two buffers' worth flushed, 1808 bytes still buffered
  const std::uint64_t flushed = writes;
  const Bytes late = {0xA1, 0xA2, 0xA3}, early = {0xB1, 0xB2};
  ASSERT_TRUE(out.writeAt(9000, late).ok());
  EXPECT_EQ(writes, flushed) << "bytes still in the buffer need no write of their own";
  ASSERT_TRUE(out.writeAt(100, early).ok());
  EXPECT_GT(writes, flushed);
  EXPECT_EQ(out.position(), expected.size());
  ASSERT_TRUE(out.append(Bytes{0xC1}).ok());
  ASSERT_TRUE(out.close().ok());
  std::copy(late.begin(), late.end(), expected.begin() + 9000);
  std::copy(early.begin(), early.end(), expected.begin() + 100);
  expected.push_back(0xC1);
  EXPECT_EQ(readAll(dir.file("F")), expected);
}

// A failed write leaves a writer that reports it, and abandon() removes what it wrote.
TEST(FileIo, WriterSurfacesAFailedWriteAndCleansUp) {
  SeamGuard guard;
  ScratchDir dir;
  TableStructure s;
  s.fields = {{FieldType::kLong, 4, "K"}, {FieldType::kMemo, 20, "M"}};
  s.keyFields = 1;
  for (std::uint64_t failAt = 1; failAt <= 6; ++failAt) {
    SCOPED_TRACE(failAt);
    FaultPlan plan;
    plan.failOp = IoOp::kWrite;
    plan.failAt = failAt;
    setFaultPlan(plan);
    const Status st = writeTable(dir.file("T.DB"), s, {}, [](std::uint64_t i, RecordBuilder& r) {
      if (i == 3000) return false;
      r.setInteger(0, static_cast<std::int64_t>(i));
      r.setText(1, std::string(100 + i % 3000, 'x'));
      return true;
    });
    setFaultPlan(std::nullopt);
    EXPECT_EQ(st.code, Code::kFileWriteFailed);
    std::vector<std::string> names;
    ASSERT_TRUE(listDirectory(dir.path(), names).ok());
    EXPECT_THAT(names, ::testing::IsEmpty());
  }
}

TEST(FileIo, AbortEndsTheProcessAtTheNthMutatingOperation) {
  ScratchDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FaultPlan plan;
    plan.abortAt = 3;
    plan.abortExitCode = 77;
    setFaultPlan(plan);
    writeFile(dir.file("one"), Bytes{1}, CreateMode::kReplace, false);  // create, write
    writeFile(dir.file("two"), Bytes{2}, CreateMode::kReplace, false);  // create: stops here
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_TRUE(fileExists(dir.file("one")));
  EXPECT_FALSE(fileExists(dir.file("two")));
}

TEST(FileIo, LocksConflictBetweenHolders) {
  ScratchDir dir;
  ASSERT_TRUE(writeFile(dir.file("T.DB"), Bytes{1}, CreateMode::kReplace, false).ok());
  FileLock a, b, c;
  ASSERT_TRUE(FileLock::acquire(dir.file("T.DB"), LockMode::kExclusive, a).ok());
  EXPECT_EQ(FileLock::acquire(dir.file("T.DB"), LockMode::kExclusive, b).code, Code::kTableInUse);
  EXPECT_EQ(FileLock::acquire(dir.file("T.DB"), LockMode::kShared, b).code, Code::kTableInUse);
  a.release();
  ASSERT_TRUE(FileLock::acquire(dir.file("T.DB"), LockMode::kShared, b).ok());
  ASSERT_TRUE(FileLock::acquire(dir.file("T.DB"), LockMode::kShared, c).ok());
  EXPECT_EQ(FileLock::acquire(dir.file("T.DB"), LockMode::kExclusive, a).code, Code::kTableInUse);
  EXPECT_EQ(FileLock::acquire(dir.file("MISSING.DB"), LockMode::kShared, a).code, Code::kFileNotFound);
  EXPECT_FALSE(fileExists(dir.file("MISSING.DB")));
  // Another process sees the lock too.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock x;
    _exit(FileLock::acquire(dir.file("T.DB"), LockMode::kExclusive, x).code == Code::kTableInUse ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(FileIo, CompanionsAreFoundWhateverTheirCase) {
  ScratchDir dir;
  for (const char* n : {"fk1.db", "fk1.px", "FK1.X02", "Other.MB"})
    ASSERT_TRUE(writeFile(dir.file(n), Bytes{0}, CreateMode::kReplace, false).ok());
  EXPECT_EQ(findCompanion(dir.file("fk1.db"), "PX"), dir.file("fk1.px"));
  EXPECT_EQ(findCompanion(dir.file("fk1.db"), "X02"), dir.file("FK1.X02"));
  EXPECT_EQ(findCompanion(dir.file("fk1.db"), "MB"), std::nullopt);
  EXPECT_EQ(parentDirectory("/a/b/c.DB"), "/a/b");
  EXPECT_EQ(baseName("/a/b/c.DB"), "c.DB");
  EXPECT_EQ(parentDirectory("c.DB"), ".");
}

}  // namespace
