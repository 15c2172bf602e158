// Tables larger than what a reader keeps in memory at once (a few MB of blocks): damage far apart
// in the file, records that must travel across it, and reads that fail half-way through a pass.
// The fault seam of the file layer is the only stand-in here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <iterator>
#include <set>

#include "paradox/block_cache.h"
#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "paradox/memo_file.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
using px::test::FaultAction;
using px::test::FaultFileSystem;
using px::test::FaultPlan;
using px::test::IoEvent;
using px::test::IoOp;

constexpr std::uint64_t kRows = 150000;  // about 6 MB: more than the reader's windows hold
// Positions in the builder's field list (Id 0, Name 1, Day 2, Amount 3, Flag 4, Serial 5), used
// both by the row generator and by the damage that overwrites a Day value.
constexpr std::size_t kDateField = 2, kNumberField = 3;

// LARGE.DB, keyed on Id: Id (long) 1..n, Name (alpha 20), Day (date), Amount (number),
// Flag (logical), Serial (auto-increment) n..1.
fx::BuiltTable buildLarge(const std::string& dir, std::uint32_t encryptionKey = 0) {
  fx::TableBuilder b(dir, "LARGE");
  b.version(px::kVersion7)
      .blockSize(4)
      .codePage(932)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kAlpha, 20, "Name")
      .field(px::FieldType::kDate, 4, "Day")
      .field(px::FieldType::kNumber, 8, "Amount")
      .field(px::FieldType::kLogical, 1, "Flag")
      .field(px::FieldType::kAutoInc, 4, "Serial")
      .key(1);
  // A zero key builds a plain table, which is what expectProtectedTwinReadsTheSame passes for the
  // twin; any other key builds a protected one.
  if (encryptionKey != 0) b.encrypt(encryptionKey);
  // Row i (counted from 0) gets Id i+1, so the key column rises 1..kRows in file order.
  b.rows(kRows, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    // Every seventh row (i = 0, 7, 14, ...) keeps Name empty; for the others, i = 13 gives 13*7919
    // = 102947, so the name is "customer 2947".
    if (i % 7 != 0) r.setText(1, "customer " + std::to_string(i * 7919 % 100000));
    // Days cycle through 9000 consecutive dates from 1990-01-01, so row 9000 has the same Day as
    // row 0.
    r.setInteger(kDateField, px::dateFromCivil(1990, 1, 1) + static_cast<std::int32_t>(i % 9000));
    // Quarters are exact in binary, so Amount round-trips unchanged: i = 5 stores 1.25.
    r.setReal(kNumberField, static_cast<double>(i) / 4.0);
    r.setLogical(4, i % 3 == 0);
    // Serial counts down: row 0 gets kRows and the last row gets 1.
    r.setInteger(5, static_cast<std::int64_t>(kRows - i));
  });
  fx::BuiltTable t;
  const px::Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  // The file must be over 4/3 of everything the block cache can hold at once, so no pass can keep
  // the whole table in memory.
  EXPECT_GT(px::FileSystem::posix().fileSize(t.dbPath).value_or(0),
            4 * px::BlockCache::kSlots * px::BlockCache::kWindowBytes / 3)
      << "the table must be larger than the reader's windows";
  return t;
}

// After a rebuild: `kept` records, each one the table held intact before the damage, and a table
// that verifies sound.
void expectRebuiltFromIntact(const std::string& db, const std::multiset<std::string>& intact, std::uint64_t kept) {
  // The records are read as a multiset, so a record that appears twice is counted twice in the
  // size check.
  const std::multiset<std::string> now = vt::recordSet(db);
  EXPECT_EQ(now.size(), kept);
  // Every record now in the table must match one the table held before the damage, so a damaged
  // record that was carried over, or one that was changed, fails here.
  for (const std::string& rec : now) ASSERT_EQ(intact.count(rec), 1u) << "not an intact record: " << rec.substr(0, 80);
  vell::VerifyReport after;
  // A second verification, with the default request, of the same path; after a rebuild that path
  // holds the rebuilt table.
  ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, after).ok());
  EXPECT_EQ(after.level, 0u) << "the rebuilt table is not sound";
}

// A protected table and its plain twin, built alike: the same records, and sound.
void expectProtectedTwinReadsTheSame(const std::function<fx::BuiltTable(const std::string&, std::uint32_t)>& build) {
  fx::ScratchDir plainDir, protectedDir;
  const fx::BuiltTable plain = build(plainDir.path(), 0);
  // The same build function with a non-zero key, so the only difference between the two tables is
  // the protection.
  const fx::BuiltTable locked = build(protectedDir.path(), 0x5A17C0DE);
  EXPECT_EQ(vt::recordsOf(locked.dbPath), vt::recordsOf(plain.dbPath));
  vell::VerifyReport verdict;
  ASSERT_TRUE(vell::verifyTable(locked.dbPath.c_str(), {}, verdict).ok());
  EXPECT_EQ(verdict.level, 0u);
}

// The block that holds record kRows/2 (75000), so the block that is unlinked lies far from both
// ends of the file.
std::uint32_t middleBlock(const std::string& db) {
  fx::RecordPlace at;
  EXPECT_TRUE(fx::locateRecord(db, kRows / 2, at).ok());
  return at.block;
}

// The expected verification level, then what the rebuild report must count: records kept, key
// violations and problem records.
struct LargeCase {
  const char* name;
  std::function<void(const std::string& db)> damage;
  unsigned level;
  std::uint64_t kept, keyViolations, problems;
};

TEST(LargeTable, DamageFarApartIsFoundAndRepairedWithEveryIntactRecord) {
  const std::vector<std::uint8_t> badDate = {0xFF, 0xFF, 0xFF, 0xFF};
  // In these cases level 2 goes with a lost record (a repeated key gives one key violation, a bad
  // date gives one problem record, and each leaves kRows-1 records), while reordering, an unlinked
  // block or the header counter give level 1 and keep all records.
  const LargeCase kCases[] = {
      {"sound", [](const std::string&) {}, 0, kRows, 0, 0},
      {"records swapped across the file",
       [](const std::string& db) { ASSERT_TRUE(fx::swapRecords(db, 5, kRows - 10).ok()); }, 1, kRows, 0, 0},
      {"a key repeated far from its first",
       [](const std::string& db) { ASSERT_TRUE(fx::duplicateKey(db, 3, kRows - 3000).ok()); }, 2, kRows - 1, 1, 0},
      {"a block in the middle lost from the chain",
       [](const std::string& db) { ASSERT_TRUE(fx::unlinkBlock(db, middleBlock(db)).ok()); }, 1, kRows, 0, 0},
      {"auto-increment counter below the values",
       [](const std::string& db) { ASSERT_TRUE(fx::setHeaderU32(db, 0x49, 7).ok()); }, 1, kRows, 0, 0},
      {"an invalid date near the end",
       [&](const std::string& db) { ASSERT_TRUE(fx::overwriteField(db, kRows - 100, kDateField, badDate).ok()); },
       2, kRows - 1, 0, 1},
  };
  // Each case builds its own table, so the damage of one case never reaches the next.
  for (const LargeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir;
    const fx::BuiltTable t = buildLarge(dir.path());
    // The intact records are taken before the damage, as the reference for
    // expectRebuiltFromIntact.
    const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
    c.damage(t.dbPath);
    // An ASSERT inside the damage lambda returns only from the lambda, so the test must check for
    // it here and stop before verifying a table that was never damaged.
    if (::testing::Test::HasFatalFailure()) return;

    vell::VerifyReport verdict;
    ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
    std::string why;
    // Every finding is collected with its level, so a wrong verdict prints the reasons for it.
    for (const auto& f : verdict.findings) why += "\n  [" + std::to_string(f.level) + "] " + f.finding.message();
    EXPECT_EQ(verdict.level, c.level) << why;

    vell::RebuildReport rebuilt;
    const px::Status r = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(rebuilt.recordsKept, c.kept);
    EXPECT_EQ(rebuilt.keyViolations, c.keyViolations);
    EXPECT_EQ(rebuilt.problemRecords, c.problems);
    expectRebuiltFromIntact(t.dbPath, intact, c.kept);
  }
}

TEST(LargeTable, ProtectedTableReadsAsItsPlainTwin) { expectProtectedTwinReadsTheSame(buildLarge); }

// How many reads one call makes on the file system it is given, counted by a hook that lets each
// one proceed.
std::uint64_t readsOf(const std::function<void(px::FileSystem&)>& call) {
  // Taken by reference by the hook, so the count is still valid after call returns.
  std::uint64_t reads = 0;
  FaultFileSystem counting;
  // The hook only counts; returning kProceed lets each read go through, so the call runs as it
  // would on the plain file system.
  counting.setHook([&](const IoEvent& e) {
    if (e.op == IoOp::kRead) ++reads;
    return FaultAction::kProceed;
  });
  call(counting);
  return reads;
}

// Both helpers send all file access through the given file system by way of the request; rebuildOn
// drops its report and returns only the status.
px::Status verifyOn(px::FileSystem& fileSystem, const std::string& db, vell::VerifyReport& v) {
  vell::VerifyRequest request;
  request.fileSystem = &fileSystem;
  return vell::verifyTable(db.c_str(), request, v);
}

px::Status rebuildOn(px::FileSystem& fileSystem, const std::string& db) {
  vell::RebuildRequest request;
  request.fileSystem = &fileSystem;
  vell::RebuildReport r;
  return vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), request, r);
}

TEST(LargeTable, AReadFailingHalfWayIsAFailureAndChangesNothing) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildLarge(dir.path());
  // The swap is made before the snapshot, so the snapshot shows the damaged table that each failed
  // rebuild must leave untouched.
  ASSERT_TRUE(fx::swapRecords(t.dbPath, 5, kRows - 10).ok());  // something for a rebuild to do
  const vt::Snapshot before = vt::snapshot(dir.path());

  // A first verification that fails nothing, to count its reads; its status is ignored.
  const std::uint64_t verifyReads = readsOf([&](px::FileSystem& fs) {
    vell::VerifyReport v;
    verifyOn(fs, t.dbPath, v);
  });
  // With more than 20 reads, half of the count lands well inside the pass and not at either end.
  ASSERT_GT(verifyReads, 20u);
  FaultPlan plan;
  plan.failOp = IoOp::kRead;
  // If the count is 60, failAt is 30, so the read that fails falls in the middle of a
  // verification.
  plan.failAt = verifyReads / 2;
  FaultFileSystem faults;
  faults.setPlan(plan);
  vell::VerifyReport v;
  const px::Status verified = verifyOn(faults, t.dbPath, v);
  EXPECT_EQ(verified.code, px::Code::kFileUnreadable) << verified.message();
  // Whichever file of the family the read was in, the status names it and the byte.
  EXPECT_NE(verified.message().find("LARGE."), std::string::npos) << verified.message();
  EXPECT_NE(verified.message().find("at byte "), std::string::npos) << verified.message();

  // One read near the start, one in the middle, and one past everything a verification reads; the
  // test expects a rebuild to reach that third read too and to fail on it.
  for (const std::uint64_t at : {std::uint64_t{3}, verifyReads / 2, verifyReads + 10}) {
    SCOPED_TRACE("read " + std::to_string(at) + " of a rebuild fails");
    plan.failAt = at;
    faults.setPlan(plan);
    const px::Status rebuilt = rebuildOn(faults, t.dbPath);
    EXPECT_EQ(rebuilt.code, px::Code::kFileUnreadable) << rebuilt.message();
    // Only the table's own files are compared, so both their bytes and their set must be the same
    // as before.
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), vt::tableFilesOf(before));
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "LARGE.DB").empty()) << "a failed rebuild left its folder";
  }
}

// The walk of a large table reads its windows on several threads; of two reads that fail, the
// status is the one further up the file, whichever failed first.
TEST(LargeTable, OfTwoFailedReadsTheStatusNamesTheFirstInTheFile) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildLarge(dir.path());
  std::set<std::uint64_t> windows;  // offsets of the .DB's window reads
  {
    FaultFileSystem recording;
    recording.setHook([&](const IoEvent& e) {
      // Only reads of the .DB of exactly one window's length count as window loads; the set keeps
      // their offsets sorted and without repeats.
      if (e.op == IoOp::kRead && e.path == t.dbPath && e.length == px::BlockCache::kWindowBytes) windows.insert(e.offset);
      return FaultAction::kProceed;
    });
    vell::VerifyReport v;
    ASSERT_TRUE(verifyOn(recording, t.dbPath, v).ok());
  }
  ASSERT_GT(windows.size(), 30u);
  // The 11th and the 31st window by offset, so `early` always comes before `late` in the file.
  const std::uint64_t early = *std::next(windows.begin(), 10), late = *std::next(windows.begin(), 30);
  FaultFileSystem faults;
  // Both reads fail every time, whichever thread gets to them first.
  faults.setHook([&](const IoEvent& e) {
    return e.op == IoOp::kRead && e.path == t.dbPath && (e.offset == early || e.offset == late) ? FaultAction::kFail
                                                                                                : FaultAction::kProceed;
  });
  vell::VerifyReport v;
  const px::Status verified = verifyOn(faults, t.dbPath, v);
  EXPECT_EQ(verified.code, px::Code::kFileUnreadable) << verified.message();
  // The trailing space keeps an offset from matching one that begins with the same digits, so "at
  // byte 4096 " does not match "at byte 40960 ".
  EXPECT_NE(verified.message().find("at byte " + std::to_string(early) + " "), std::string::npos) << verified.message();
}

// ---- a memo file larger than the reader's windows ----

constexpr std::uint64_t kMemoRows = 600;

std::string memoText(std::uint64_t i) {
  // i = 3 gives 9000 'd' characters followed by " 3".
  if (i % 3 == 0) return std::string(9000, static_cast<char>('a' + i % 26)) + " " + std::to_string(i);
  // i = 4 gives "short memo 4xxxx": the tail of x's is i % 200 long.
  return "short memo " + std::to_string(i) + std::string(i % 200, 'x');
}

// MEMOS.DB, keyed on Id, one memo each: every third 9,000 bytes (a run of units of its own), the
// others short (packed many to a block). The .MB is about 2.5 MB.
fx::BuiltTable buildMemos(const std::string& dir, std::uint32_t encryptionKey = 0) {
  fx::TableBuilder b(dir, "MEMOS");
  b.version(px::kVersion7)
      .blockSize(4)
      .codePage(932)
      .field(px::FieldType::kLong, 4, "Id")
      .field(px::FieldType::kMemo, 20, "Text")
      .key(1);
  if (encryptionKey != 0) b.encrypt(encryptionKey);
  b.rows(kMemoRows, [](std::uint64_t i, px::RecordBuilder& r) {
    r.setInteger(0, static_cast<std::int64_t>(i + 1));
    r.setText(1, memoText(i));
  });
  fx::BuiltTable t;
  const px::Status s = b.build(t);
  EXPECT_TRUE(s.ok()) << s.message();
  // The .MB must be over twice what the block cache holds, so memo values are read from many
  // windows.
  EXPECT_GT(px::FileSystem::posix().fileSize(*px::findCompanion(px::FileSystem::posix(), t.dbPath, "MB")).value_or(0),
            2 * px::BlockCache::kSlots * px::BlockCache::kWindowBytes)
      << "the memo file must be larger than the reader's windows";
  return t;
}

TEST(LargeMemo, ValuesAllOverTheMemoFileAreCheckedAndCarriedOver) {
  for (const bool damaged : {false, true}) {
    SCOPED_TRACE(damaged ? "the last large value's block damaged" : "sound");
    fx::ScratchDir dir;
    const fx::BuiltTable t = buildMemos(dir.path());
    const std::string mbPath = *px::findCompanion(px::FileSystem::posix(), t.dbPath, "MB");
    const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
    if (damaged) {
      px::MemoFile mb;
      ASSERT_TRUE(px::MemoFile::open(px::FileSystem::posix(), mbPath, 0, mb).ok());
      // lastRun ends up as the offset of the last block in blocks() whose type is 2.
      std::uint64_t lastRun = 0;
      for (const px::MemoBlock& b : mb.blocks())
        if (b.type == 2) lastRun = b.offset;
      // The block must lie past the middle of the .MB, so the damage is far from where reading
      // begins.
      ASSERT_GT(lastRun, mb.size() / 2);
      const std::uint8_t bad[] = {0x09};
      ASSERT_TRUE(fx::damageMemo(mbPath, lastRun, bad).ok());
    }

    vell::VerifyReport verdict;
    ASSERT_TRUE(vell::verifyTable(t.dbPath.c_str(), {}, verdict).ok());
    EXPECT_EQ(verdict.level, damaged ? 2u : 0u);

    vell::RebuildReport rebuilt;
    const px::Status r = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, rebuilt);
    ASSERT_TRUE(r.ok()) << r.message();
    // When damaged, only the record whose memo sat in the damaged block is dropped.
    EXPECT_EQ(rebuilt.recordsKept, kMemoRows - (damaged ? 1 : 0));
    EXPECT_EQ(rebuilt.problemRecords, damaged ? 1u : 0u);
    expectRebuiltFromIntact(t.dbPath, intact, rebuilt.recordsKept);
  }
}

TEST(LargeMemo, ProtectedMemoFileReadsAsItsPlainTwin) { expectProtectedTwinReadsTheSame(buildMemos); }

TEST(LargeMemo, AMemoReadFailingHalfWayIsAFailureAndChangesNothing) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = buildMemos(dir.path());
  const vt::Snapshot before = vt::snapshot(dir.path());
  // Only files ending in ".MB" count, so reads of the .DB never move the counter.
  const auto isMemo = [](std::string_view path) { return path.size() > 3 && path.substr(path.size() - 3) == ".MB"; };
  // Fails the failAt-th read of the .MB (0: none) and counts them.
  std::uint64_t memoReads = 0, failAt = 0;
  FaultFileSystem faults;
  faults.setHook([&](const IoEvent& e) {
    if (e.op != IoOp::kRead || !isMemo(e.path)) return FaultAction::kProceed;
    // Pre-increment makes the first count 1, so failAt 0 never matches and no read fails.
    return ++memoReads == failAt ? FaultAction::kFail : FaultAction::kProceed;
  });
  vell::VerifyReport counted;
  // With failAt still 0, this pass only counts the .MB reads of a whole verification.
  ASSERT_TRUE(verifyOn(faults, t.dbPath, counted).ok());
  const std::uint64_t verifyReads = memoReads;
  ASSERT_GT(verifyReads, 10u);

  // The hook keeps counting across runs, so the counter is reset before every run.
  memoReads = 0;
  failAt = verifyReads / 2;
  vell::VerifyReport v;
  const px::Status verified = verifyOn(faults, t.dbPath, v);
  EXPECT_EQ(verified.code, px::Code::kFileUnreadable) << verified.message();
  EXPECT_NE(verified.message().find("MEMOS.MB"), std::string::npos) << verified.message();

  // One read near the start, one in the middle, and one beyond a verification's count, for the
  // same reasons as in the .DB test.
  for (const std::uint64_t at : {std::uint64_t{2}, verifyReads / 2, verifyReads + 5}) {
    SCOPED_TRACE("read " + std::to_string(at) + " of the memo file fails in a rebuild");
    memoReads = 0;
    failAt = at;
    const px::Status rebuilt = rebuildOn(faults, t.dbPath);
    EXPECT_EQ(rebuilt.code, px::Code::kFileUnreadable) << rebuilt.message();
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), vt::tableFilesOf(before));
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "MEMOS.DB").empty()) << "a failed rebuild left its folder";
  }
}

// stat follows symbolic links, so both helpers report on the file a link points to.
std::uint64_t inodeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_ino;
}
// st_nlink is the number of hard links, that is, directory entries, that name the file.
std::uint64_t namesOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_nlink;
}

TEST(RebuildBackup, ReplacedFilesKeepTheirOwnBytesAndFilesLeftInPlaceAreCopied) {
  SKIP_WITHOUT_REAL_FIXTURES();
  fx::ScratchDir dir;
  // A keyed table with a .PX (which the swap replaces) and a .VAL (which stays where it is).
  const std::string db = mervo::test::copyRealTable("paradoxdriver/db/AREACODE.DB", dir.path());
  ASSERT_TRUE(fx::setHeaderU32(db, 0x06, 3).ok());
  const std::string px = dir.file("AREACODE.PX"), val = dir.file("AREACODE.VAL");
  const std::vector<std::uint8_t> oldDb = vt::readBytes(db), oldVal = vt::readBytes(val);
  // The inodes are taken before the rebuild, to tell moved files from copied ones afterwards.
  const std::uint64_t dbInode = inodeOf(db), pxInode = inodeOf(px);

  vell::RebuildReport r;
  const px::Status s = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, r);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(vt::readBytes(r.folder + "/Backup.Db"), oldDb);
  // The same inode shows that the old .DB was moved into the folder under the backup name and not
  // copied there.
  EXPECT_EQ(inodeOf(r.folder + "/Backup.Db"), dbInode) << "the old .DB itself is the backup";
  EXPECT_EQ(inodeOf(r.folder + "/Backup.PX"), pxInode);
  // A link count of 1 shows that no other name, such as the table's path, still refers to the old
  // .DB.
  EXPECT_EQ(namesOf(r.folder + "/Backup.Db"), 1u) << "nothing but the backup names the old .DB";
  // The table's path now names a new file.
  EXPECT_NE(inodeOf(db), dbInode);
  EXPECT_EQ(vt::readBytes(r.folder + "/Backup.VAL"), oldVal);
  // The .VAL was not moved, so its backup must be a separate copy: a count of 1 rules out a hard
  // link shared with Backup.VAL.
  EXPECT_EQ(namesOf(val), 1u) << "a file left in place shares nothing with its backup";
}

}  // namespace
