// The disk door: errors carry the path, the faulting file system fails or stops exactly the
// operation it names and tells its hook what each one changes, and locks conflict between holders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "paradox/file_io.h"
#include "paradox/table_writer.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"

namespace {

using namespace px;
using namespace px::fixtures;
using namespace px::test;
using Bytes = std::vector<std::uint8_t>;

FileSystem& disk() { return FileSystem::posix(); }

TEST(FileIo, MissingFilesAreNamed) {
  ScratchDir dir;
  MappedFile m;
  const Status s = MappedFile::open(disk(), dir.file("NOPE.DB"), m);
  EXPECT_EQ(s.code, Code::kFileNotFound);
  EXPECT_THAT(s.message(), ::testing::HasSubstr("NOPE.DB"));
  std::vector<std::uint8_t> out;
  EXPECT_EQ(readFile(disk(), dir.file("NOPE.DB"), out).code, Code::kFileNotFound);
  EXPECT_EQ(disk().remove(dir.file("NOPE.DB"), false).code, Code::kFileRemoveFailed);
  EXPECT_TRUE(disk().remove(dir.file("NOPE.DB"), true).ok());
}

TEST(FileIo, WritesReadBackAndRefuseOversizedReads) {
  ScratchDir dir;
  const Bytes data(10000, 0x5A);
  ASSERT_TRUE(writeFile(disk(), dir.file("a.bin"), data, CreateMode::kNew, true).ok());
  EXPECT_EQ(writeFile(disk(), dir.file("a.bin"), data, CreateMode::kNew, false).code, Code::kFileWriteFailed);
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(readFile(disk(), dir.file("a.bin"), back).ok());
  EXPECT_EQ(back, data);
  EXPECT_EQ(readFile(disk(), dir.file("a.bin"), back, 100).code, Code::kFileUnreadable);
  OutputFile f;
  ASSERT_TRUE(OutputFile::create(disk(), dir.file("b.bin"), CreateMode::kReplace, f, 4096).ok());
  ASSERT_TRUE(f.append(data).ok());
  ASSERT_TRUE(f.writeAt(0, Bytes{1, 2, 3}).ok());
  ASSERT_TRUE(f.append(Bytes{9}).ok());
  ASSERT_TRUE(f.close().ok());
  ASSERT_TRUE(readFile(disk(), dir.file("b.bin"), back).ok());
  ASSERT_EQ(back.size(), 10001u);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[3], 0x5A);
  EXPECT_EQ(back[10000], 9);
}

TEST(FileIo, FaultPlanFailsTheNthOperationOfItsKind) {
  ScratchDir dir;
  FaultFileSystem faults;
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
    faults.setPlan(plan);
    Status first, second;
    switch (c.op) {
      case IoOp::kWrite:
        first = writeFile(faults, dir.file("w1"), Bytes{1}, CreateMode::kReplace, false);
        second = writeFile(faults, dir.file("w2"), Bytes{1}, CreateMode::kReplace, false);
        break;
      case IoOp::kSync:
        first = writeFile(faults, dir.file("s1"), Bytes{1}, CreateMode::kReplace, true);
        second = writeFile(faults, dir.file("s2"), Bytes{1}, CreateMode::kReplace, true);
        std::swap(first, second);  // the first sync is the one that fails
        break;
      case IoOp::kRename:
        writeFile(faults, dir.file("r1"), Bytes{1}, CreateMode::kReplace, false);
        second = faults.rename(dir.file("r1"), dir.file("r2"));
        first = Status::success();
        break;
      default:
        writeFile(faults, dir.file("x1"), Bytes{1}, CreateMode::kReplace, false);
        second = faults.remove(dir.file("x1"));
        first = Status::success();
        break;
    }
    EXPECT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(second.code, c.code) << second.message();
  }
  // Untouched by the failed call; and the plan is the faulting file system's alone: the disk's
  // own rename goes through while it is still set.
  EXPECT_TRUE(disk().rename(dir.file("r1"), dir.file("r2")).ok());
}

TEST(FileIo, HookSeesEveryOperationAndCanFailOne) {
  ScratchDir dir;
  FaultFileSystem faults;
  std::vector<IoOp> seen;
  faults.setHook([&](const IoEvent& e) {
    seen.push_back(e.op);
    return (e.op == IoOp::kRename && e.path.find("keep") != std::string_view::npos) ? FaultAction::kFail
                                                                                    : FaultAction::kProceed;
  });
  ASSERT_TRUE(writeFile(faults, dir.file("keep"), Bytes{1}, CreateMode::kReplace, true).ok());
  EXPECT_EQ(faults.rename(dir.file("keep"), dir.file("gone")).code, Code::kFileRenameFailed);
  EXPECT_TRUE(disk().fileExists(dir.file("keep")));
  EXPECT_THAT(seen, ::testing::ElementsAre(IoOp::kCreate, IoOp::kWrite, IoOp::kSync, IoOp::kRename));
  EXPECT_EQ(faults.mutatingOperations(), 4u);
}

// What a recording or a power-loss file system needs to know of each operation: which file, where
// and what it writes, which name a rename or link makes, which directory is synced.
TEST(FileIo, HookIsToldWhatEachOperationChanges) {
  ScratchDir dir;
  FaultFileSystem faults;
  struct Seen {
    IoOp op;
    std::string path, newPath;
    std::uint64_t offset, length;
    Bytes bytes;
    std::uint64_t index;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  faults.setHook([&](const IoEvent& e) {
    seen.push_back({e.op, std::string(e.path), std::string(e.newPath), e.offset, e.length,
                    Bytes(e.bytes.begin(), e.bytes.end()), e.index});
    return FaultAction::kProceed;
  });
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c"), sub = dir.file("sub");
  ASSERT_TRUE(writeFile(faults, a, Bytes{1, 2, 3}, CreateMode::kReplace, true).ok());
  ASSERT_TRUE(faults.rename(a, b).ok());
  ASSERT_TRUE(faults.syncDirectory(dir.path()).ok());
  ASSERT_TRUE(faults.link(b, c).ok());
  ASSERT_TRUE(faults.truncate(c, 1).ok());
  ASSERT_TRUE(faults.remove(b).ok());
  ASSERT_TRUE(faults.makeDirectory(sub).ok());
  ASSERT_TRUE(faults.removeDirectory(sub).ok());
  InputFile in;
  ASSERT_TRUE(InputFile::open(faults, c, in).ok());
  Bytes back(8);
  std::size_t got = 0;
  ASSERT_TRUE(in.readAt(0, back, got).ok());
  EXPECT_EQ(got, 1u);
  const std::vector<Seen> expected = {
      {IoOp::kCreate, a, "", 0, 0, {}, 1},         {IoOp::kWrite, a, "", 0, 3, {1, 2, 3}, 2},
      {IoOp::kSync, a, "", 0, 0, {}, 3},           {IoOp::kRename, a, b, 0, 0, {}, 4},
      {IoOp::kSyncDir, dir.path(), "", 0, 0, {}, 5}, {IoOp::kLink, b, c, 0, 0, {}, 6},
      {IoOp::kTruncate, c, "", 1, 0, {}, 7},       {IoOp::kRemove, b, "", 0, 0, {}, 8},
      {IoOp::kMakeDir, sub, "", 0, 0, {}, 9},      {IoOp::kRemoveDir, sub, "", 0, 0, {}, 10},
      {IoOp::kOpenRead, c, "", 0, 0, {}, 11},      {IoOp::kRead, c, "", 0, 8, {}, 12},
  };
  EXPECT_TRUE(seen == expected);
  EXPECT_EQ(faults.mutatingOperations(), 10u);
}

// Putting bytes in place at an offset: changed in the buffer while they are still there, written
// on their own once they are on disk; either way the file holds them, and nothing else moves.
TEST(FileIo, WritingAtAnOffsetLandsWhetherOrNotItWasFlushed) {
  ScratchDir dir;
  FaultFileSystem faults;
  std::uint64_t writes = 0;
  faults.setHook([&](const IoEvent& e) {
    if (e.op == IoOp::kWrite) ++writes;
    return FaultAction::kProceed;
  });
  OutputFile out;
  ASSERT_TRUE(OutputFile::create(faults, dir.file("F"), CreateMode::kReplace, out, 4096).ok());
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

// A large buffer is not taken whole for a small file: it grows as the file does, and the file still
// goes out in one write per full buffer, with bytes put at an offset landing in the grown part.
TEST(FileIo, BufferGrowsWithTheFileUpToItsSize) {
  ScratchDir dir;
  FaultFileSystem faults;
  std::vector<std::uint64_t> writeLengths;
  faults.setHook([&](const IoEvent& e) {
    if (e.op == IoOp::kWrite) writeLengths.push_back(e.length);
    return FaultAction::kProceed;
  });
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  struct Case {
    std::size_t bytes;
    std::vector<std::uint64_t> writes;
  };
  const Case kCases[] = {
      {100, {100}},
      {(std::size_t{64} << 10) + 1, {(std::uint64_t{64} << 10) + 1}},  // past the first size
      {kBuffer, {kBuffer, 2}},  // a full buffer goes out at once; the patch then has a write of its own
      {kBuffer + 5000, {kBuffer, 5000, 2}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bytes);
    writeLengths.clear();
    const std::string path = dir.file("G" + std::to_string(c.bytes));
    OutputFile out;
    ASSERT_TRUE(OutputFile::create(faults, path, CreateMode::kReplace, out, kBuffer).ok());
    Bytes expected(c.bytes);
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint8_t>(i * 13 + i / 251);
    for (std::size_t at = 0; at < expected.size(); at += 3000)  // in pieces that straddle each growth
      ASSERT_TRUE(out.append({expected.data() + at, std::min<std::size_t>(3000, expected.size() - at)}).ok());
    const Bytes patch = {0xEE, 0xEF};
    const std::size_t patchAt = std::min(expected.size(), kBuffer) - 2;
    ASSERT_TRUE(out.writeAt(patchAt, patch).ok());
    ASSERT_TRUE(out.close().ok());
    std::copy(patch.begin(), patch.end(), expected.begin() + static_cast<std::ptrdiff_t>(patchAt));
    EXPECT_EQ(readAll(path), expected);
    EXPECT_EQ(writeLengths, c.writes);
  }
}

// A failed write leaves a writer that reports it, and abandon() removes what it wrote.
TEST(FileIo, WriterSurfacesAFailedWriteAndCleansUp) {
  ScratchDir dir;
  FaultFileSystem faults;
  WriterOptions options;
  options.fileSystem = &faults;
  TableStructure s;
  s.fields = {{FieldType::kLong, 4, "K"}, {FieldType::kMemo, 20, "M"}};
  s.keyFields = 1;
  for (std::uint64_t failAt = 1; failAt <= 6; ++failAt) {
    SCOPED_TRACE(failAt);
    FaultPlan plan;
    plan.failOp = IoOp::kWrite;
    plan.failAt = failAt;
    faults.setPlan(plan);
    const Status st = writeTable(dir.file("T.DB"), s, options, [](std::uint64_t i, RecordBuilder& r) {
      if (i == 3000) return false;
      r.setInteger(0, static_cast<std::int64_t>(i));
      r.setText(1, std::string(100 + i % 3000, 'x'));
      return true;
    });
    EXPECT_EQ(st.code, Code::kFileWriteFailed);
    std::vector<std::string> names;
    ASSERT_TRUE(disk().listDirectory(dir.path(), names).ok());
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
    FaultFileSystem faults;
    faults.setPlan(plan);
    writeFile(faults, dir.file("one"), Bytes{1}, CreateMode::kReplace, false);  // create, write
    writeFile(faults, dir.file("two"), Bytes{2}, CreateMode::kReplace, false);  // create: stops here
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_TRUE(disk().fileExists(dir.file("one")));
  EXPECT_FALSE(disk().fileExists(dir.file("two")));
}

TEST(FileIo, LocksConflictBetweenHolders) {
  ScratchDir dir;
  ASSERT_TRUE(writeFile(disk(), dir.file("T.DB"), Bytes{1}, CreateMode::kReplace, false).ok());
  FileLock a, b, c;
  ASSERT_TRUE(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kExclusive, a).ok());
  EXPECT_EQ(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kExclusive, b).code, Code::kTableInUse);
  EXPECT_EQ(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kShared, b).code, Code::kTableInUse);
  a.release();
  ASSERT_TRUE(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kShared, b).ok());
  ASSERT_TRUE(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kShared, c).ok());
  EXPECT_EQ(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kExclusive, a).code, Code::kTableInUse);
  EXPECT_EQ(FileLock::acquire(disk(), dir.file("MISSING.DB"), LockMode::kShared, a).code, Code::kFileNotFound);
  EXPECT_FALSE(disk().fileExists(dir.file("MISSING.DB")));
  // Another process sees the lock too.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FileLock x;
    _exit(FileLock::acquire(disk(), dir.file("T.DB"), LockMode::kExclusive, x).code == Code::kTableInUse ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A rename or a link between two names of one directory reaches that directory once: whatever the
// spelling, each name lands where it says, and a link as the directory is still refused.
TEST(FileIo, RenamesAndLinksLandWhereTheirNamesSay) {
  ScratchDir dir;
  ASSERT_EQ(::mkdir(dir.file("d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("d/sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink(dir.file("d").c_str(), dir.file("via").c_str()), 0);
  struct Case {
    const char* from;
    const char* to;
    const char* lands;  // where the bytes are afterwards; null: refused
  };
  const Case cases[] = {
      {"d/a", "d/b", "d/b"},          // one directory
      {"d/./a", "d/./b", "d/b"},      // one directory, spelled with a step
      {"d/a", "d/sub/b", "d/sub/b"},  // into a folder below
      {"d/sub/a", "d/b", "d/b"},      // out of it
      {"d//a", "d//b", "d/b"},        // a doubled slash
      {"via/a", "via/b", nullptr},    // a link as the one directory
      {"d/a", "via/b", nullptr},      // a link as the target's
  };
  for (const bool linking : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(linking ? "link " : "rename ") + c.from + " -> " + c.to);
      for (const char* stale : {"d/a", "d/b", "d/sub/a", "d/sub/b"}) ASSERT_TRUE(disk().remove(dir.file(stale)).ok());
      const std::string source = std::string(c.from).rfind("d/sub/", 0) == 0 ? "d/sub/a" : "d/a";
      ASSERT_TRUE(writeFile(disk(), dir.file(source), Bytes{7}, CreateMode::kNew, false).ok());
      const Status s =
          linking ? disk().link(dir.file(c.from), dir.file(c.to)) : disk().rename(dir.file(c.from), dir.file(c.to));
      if (c.lands == nullptr) {
        EXPECT_FALSE(s.ok());
        EXPECT_TRUE(disk().fileExists(dir.file(source)));
        EXPECT_FALSE(disk().fileExists(dir.file("d/b")));
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.message();
      Bytes back;
      ASSERT_TRUE(readFile(disk(), dir.file(c.lands), back).ok());
      EXPECT_EQ(back, Bytes{7});
      EXPECT_EQ(disk().fileExists(dir.file(source)), linking);
    }
}

TEST(FileIo, CompanionsAreFoundWhateverTheirCase) {
  ScratchDir dir;
  for (const char* n : {"fk1.db", "fk1.px", "FK1.X02", "Other.MB"})
    ASSERT_TRUE(writeFile(disk(), dir.file(n), Bytes{0}, CreateMode::kReplace, false).ok());
  EXPECT_EQ(findCompanion(disk(), dir.file("fk1.db"), "PX"), dir.file("fk1.px"));
  EXPECT_EQ(findCompanion(disk(), dir.file("fk1.db"), "X02"), dir.file("FK1.X02"));
  EXPECT_EQ(findCompanion(disk(), dir.file("fk1.db"), "MB"), std::nullopt);
  EXPECT_EQ(parentDirectory("/a/b/c.DB"), "/a/b");
  EXPECT_EQ(baseName("/a/b/c.DB"), "c.DB");
  EXPECT_EQ(parentDirectory("c.DB"), ".");
}

}  // namespace
