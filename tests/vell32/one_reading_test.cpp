// A rebuild that follows its verification: the verification's reading and judging of the table
// serve the rebuild, which then reads the table once more only to copy what was kept. The
// results are those of a verification and a rebuild made one after the other. The fault seam of
// the file layer only counts here.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>

#include "paradox/block_cache.h"
#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
using px::test::FaultAction;
using px::test::FaultFileSystem;
using px::test::IoEvent;
using px::test::IoOp;

// Bytes read from the table's .DB (not from its backup or anything else in the recovery folder).
class DbReads {
 public:
  explicit DbReads(const std::string& dbPath) {
    fs_.setHook([this, dbPath](const IoEvent& e) {
      if (e.op == IoOp::kRead && e.path == dbPath) bytes_ += e.length;
      return FaultAction::kProceed;
    });
  }
  FaultFileSystem& fileSystem() { return fs_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  FaultFileSystem fs_;
  std::atomic<std::uint64_t> bytes_{0};
};

struct Outcome {
  vell::VerifyReport verdict;
  vell::RebuildReport report;
  std::vector<std::string> records;
  std::uint64_t dbBytesRead = 0;
  std::uint64_t dbSize = 0;
};

Outcome runOn(const std::function<void(const std::string& db)>& damage, bool oneReading) {
  fx::ScratchDir dir;
  const fx::BuiltTable t = vt::buildOrders(dir.path(), 60000);  // larger than the reader's windows
  damage(t.dbPath);
  Outcome o;
  o.dbSize = px::FileSystem::posix().fileSize(t.dbPath).value_or(0);
  DbReads reads(t.dbPath);
  vell::VerifyRequest check;
  check.fileSystem = &reads.fileSystem();
  vell::RebuildRequest request;
  request.fileSystem = &reads.fileSystem();
  if (oneReading) {
    px::Status rebuilt;
    const px::Status s = vell::verifyThenRebuildAt(
        t.dbPath, check, [](const vell::VerifyReport& v) { return v.level > 0; }, "Rebuild.DB", request, o.verdict,
        o.report, rebuilt);
    EXPECT_TRUE(s.ok()) << s.message();
    EXPECT_TRUE(rebuilt.ok()) << rebuilt.message();
  } else {
    EXPECT_TRUE(vell::verifyTableAt(t.dbPath, check, o.verdict).ok());
    const px::Status s = vell::rebuildTableAt(t.dbPath, "Rebuild.DB", request, o.report);
    EXPECT_TRUE(s.ok()) << s.message();
  }
  o.dbBytesRead = reads.bytes();
  o.records = vt::recordsOf(t.dbPath);
  return o;
}

TEST(OneReading, ServesTheVerdictAndTheRebuildWithTheSameResults) {
  struct Case {
    const char* name;
    std::function<void(const std::string&)> damage;
  };
  const Case kCases[] = {
      {"a block cut from the chain", [](const std::string& db) { ASSERT_TRUE(fx::unlinkBlock(db, 40).ok()); }},
      {"records out of key order and keys repeated",
       [](const std::string& db) {
         ASSERT_TRUE(fx::swapRecords(db, 100, 50000).ok());
         ASSERT_TRUE(fx::duplicateKey(db, 7, 30000).ok());
       }},
      {"a value no writer makes", [](const std::string& db) {
         const std::uint8_t bad[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
         ASSERT_TRUE(fx::overwriteField(db, 20000, 2, bad).ok());
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome apart = runOn(c.damage, false);
    const Outcome together = runOn(c.damage, true);
    EXPECT_GE(apart.verdict.level, 1u);
    EXPECT_EQ(together.verdict.level, apart.verdict.level);
    EXPECT_EQ(together.verdict.records, apart.verdict.records);
    EXPECT_EQ(together.verdict.recordsSetAside, apart.verdict.recordsSetAside);
    ASSERT_EQ(together.verdict.findings.size(), apart.verdict.findings.size());
    for (std::size_t i = 0; i < apart.verdict.findings.size(); ++i)
      EXPECT_EQ(together.verdict.findings[i].finding.kind, apart.verdict.findings[i].finding.kind) << i;
    EXPECT_EQ(together.report.recordsKept, apart.report.recordsKept);
    EXPECT_EQ(together.report.keyViolations, apart.report.keyViolations);
    EXPECT_EQ(together.report.problemRecords, apart.report.problemRecords);
    EXPECT_EQ(together.report.recordsLost, apart.report.recordsLost);
    EXPECT_EQ(together.report.findings.size(), apart.report.findings.size());
    EXPECT_EQ(together.records, apart.records);
    // One whole reading of the .DB fewer.
    EXPECT_LE(together.dbBytesRead + together.dbSize, apart.dbBytesRead)
        << together.dbBytesRead << " bytes read against " << apart.dbBytesRead;
  }
}

}  // namespace
