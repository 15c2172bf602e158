// The C ABI as the program calls it (the exported functions, built from the objects of
// libvell32.so): sessions, argument errors, the descriptor, the window's verify-describe-fill-rebuild
// sequence on a damaged table, and failures of the disk under each call.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>

#include "paradox/status.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "support/prepared_descriptor.h"
#include "test_support.h"
#include "vell32/operations.h"
#include "vell32/vell32.h"

namespace {

namespace fx = px::fixtures;
using px::Code;

VellResult code(Code c) { return static_cast<VellResult>(c); }

// What the library reported of its latest failure, through the sink a program sets.
struct Reported {
  VellResult status = 0;
  std::string entry;
  int count = 0;
};
Reported& reported() {
  static Reported r;
  return r;
}
void recordFailure(void* /*context*/, std::uint16_t status, const char* entry) {
  Reported& r = reported();
  r.status = status;
  r.entry = entry != nullptr ? entry : "";
  ++r.count;
}

// The text the latest failure was reported with, when that failure had this status.
std::string firstEntry(VellResult status) { return reported().status == status ? reported().entry : std::string(); }

// A descriptor as the program prepares it, its arrays filled with a pattern so that a test sees
// what the library wrote.
struct Prepared : mervo::test::PreparedDescriptor {
  Prepared(uint16_t session, const std::string& path) : PreparedDescriptor(session, path, Contents::kPattern) {
    EXPECT_EQ(status(), 0);
  }
};

class Abi : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set for each test: the program's import layer (which prepares the descriptors) sets the
    // engine's sink when the program starts.
    ASSERT_EQ(VellSetErrorSink(&recordFailure, nullptr), 0);
    ASSERT_EQ(VellInit(&session_), 0);
  }
  void TearDown() override { EXPECT_EQ(VellExit(session_), 0); }
  uint16_t session_ = 0;
  fx::ScratchDir dir_;
};

TEST_F(Abi, SessionsAreNonZeroDistinctAndCloseOnce) {
  EXPECT_NE(session_, 0);
  uint16_t other = 0;
  ASSERT_EQ(VellInit(&other), 0);
  EXPECT_NE(other, session_);
  EXPECT_EQ(VellExit(other), 0);
  EXPECT_EQ(VellExit(other), code(Code::kBadSession));
  EXPECT_EQ(VellExit(0), code(Code::kBadSession));
}

TEST_F(Abi, ArgumentErrorsAreStatusesThatNameTheArgument) {
  const fx::BuiltTable t = vt::buildOrders(dir_.path());
  const char* path = t.dbPath.c_str();
  uint32_t level = 77;
  uint16_t c[7];
  CRTblDesc desc{};
  const uint16_t closed = static_cast<uint16_t>(session_ + 1000);
  struct Case {
    const char* name;
    VellResult status;
    const char* named;  // what the engine's error entry must mention
    std::function<VellResult()> call;
  };
  const Case cases[] = {
      {"init without a place for the handle", code(Code::kInvalidArgument), "session", [] { return VellInit(nullptr); }},
      {"verify on a session never opened", code(Code::kBadSession), "session",
       [&] { return VellVerifyTable(closed, path, "PARADOX", "VERIFY.DB", 0, 0, &level); }},
      {"verify without a path", code(Code::kInvalidArgument), "tablePath",
       [&] { return VellVerifyTable(session_, nullptr, "PARADOX", "VERIFY.DB", 0, 0, &level); }},
      {"verify without a type", code(Code::kInvalidArgument), "tableType",
       [&] { return VellVerifyTable(session_, path, nullptr, "VERIFY.DB", 0, 0, &level); }},
      {"verify of another table type", code(Code::kBadTableType), "PARADOX",
       [&] { return VellVerifyTable(session_, path, "DBASE", "VERIFY.DB", 0, 0, &level); }},
      {"verify without a problem-table name", code(Code::kInvalidArgument), "verifyTable",
       [&] { return VellVerifyTable(session_, path, "PARADOX", nullptr, 0, 0, &level); }},
      {"verify without a place for the level", code(Code::kInvalidArgument), "level",
       [&] { return VellVerifyTable(session_, path, "PARADOX", "VERIFY.DB", 0, 0, nullptr); }},
      {"verify with reserved 1 set", code(Code::kReservedArgument), "reserved1",
       [&] { return VellVerifyTable(session_, path, "PARADOX", "VERIFY.DB", 1, 0, &level); }},
      {"verify with reserved 2 set", code(Code::kReservedArgument), "reserved2",
       [&] { return VellVerifyTable(session_, path, "PARADOX", "VERIFY.DB", 0, 0xFFFFFFFF, &level); }},
      {"verify of a missing table", code(Code::kFileNotFound), "NOPE.DB",
       [&] { return VellVerifyTable(session_, (dir_.path() + "/NOPE.DB").c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level); }},
      {"counts without the last place", code(Code::kInvalidArgument), "optDataCount",
       [&] { return VellGetCRTblDescCount(session_, path, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], nullptr); }},
      {"counts without the first place", code(Code::kInvalidArgument), "fieldCount",
       [&] { return VellGetCRTblDescCount(session_, path, nullptr, &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]); }},
      {"counts on a closed session", code(Code::kBadSession), "session",
       [&] { return VellGetCRTblDescCount(closed, path, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]); }},
      {"fill without a descriptor", code(Code::kInvalidArgument), "desc",
       [&] { return VellFillCRTblDesc(session_, nullptr, path, 0); }},
      {"fill with the reserved argument set", code(Code::kReservedArgument), "reserved",
       [&] { return VellFillCRTblDesc(session_, &desc, path, 5); }},
      {"fill of a descriptor for another table", code(Code::kBadDescriptor), "table path",
       [&] { return VellFillCRTblDesc(session_, &desc, path, 0); }},
      {"rebuild of another table type", code(Code::kBadTableType), "PARADOX",
       [&] { return VellRebuildTable(session_, path, "ASCII", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", &desc); }},
      {"rebuild without a backup name", code(Code::kInvalidArgument), "backupTable",
       [&] { return VellRebuildTable(session_, path, "PARADOX", nullptr, "KEYVIOL.DB", "PROBLEM.DB", &desc); }},
      {"rebuild without a descriptor", code(Code::kInvalidArgument), "desc",
       [&] { return VellRebuildTable(session_, path, "PARADOX", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", nullptr); }},
      {"rebuild with a backup outside the recovery folder", code(Code::kInvalidArgument), "..",
       [&] {
         Prepared p(session_, t.dbPath);
         EXPECT_EQ(VellFillCRTblDesc(session_, &p.desc, path, 0), 0);
         return VellRebuildTable(session_, path, "PARADOX", "../Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", &p.desc);
       }},
  };
  const std::vector<std::uint8_t> before = vt::readBytes(t.dbPath);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    level = 77;
    const VellResult s = k.call();
    EXPECT_EQ(s, k.status);
    EXPECT_NE(firstEntry(s).find(k.named), std::string::npos) << firstEntry(s);
    EXPECT_EQ(level, 77u) << "a failed call stored a level";
  }
  EXPECT_EQ(vt::readBytes(t.dbPath), before);
  EXPECT_TRUE(vt::rebuildFoldersOf(dir_.path(), "ORDERS.DB").empty());
}

TEST_F(Abi, DescriptorIsFilledInPlaceWithinItsArrays) {
  const fx::BuiltTable t = vt::buildOrders(dir_.path(), 60, 0x51D3);
  Prepared p(session_, t.dbPath);
  EXPECT_EQ(p.count(0), 5);  // fields
  EXPECT_EQ(p.count(1), 2);  // primary + one secondary index
  EXPECT_EQ(p.count(2), 1);  // password-protected
  EXPECT_EQ(p.count(3), 0);
  EXPECT_EQ(p.count(4), 0);
  EXPECT_GE(p.count(5), 4);  // version, block size, sort order, code page ...
  EXPECT_EQ(p.count(6), p.count(5));
  const CRTblDesc before = p.desc;
  ASSERT_EQ(VellFillCRTblDesc(session_, &p.desc, t.dbPath.c_str(), 0), 0);
  EXPECT_EQ(std::memcmp(&before, &p.desc, sizeof before), 0) << "counts or pointers changed";
  EXPECT_TRUE(p.guardsIntact()) << "written past an array";
  VellFieldDesc fields[5];
  std::memcpy(fields, p.array(0), sizeof fields);
  EXPECT_STREQ(fields[0].name, "Id");
  EXPECT_EQ(fields[0].isKey, 1);
  EXPECT_EQ(fields[3].type, 0x0C);
  EXPECT_EQ(+fields[3].storedSize, 20);
  VellIndexDesc indexes[2];
  std::memcpy(indexes, p.array(1), sizeof indexes);
  EXPECT_EQ(indexes[0].kind, 1);
  EXPECT_EQ(indexes[1].kind, 2);
  EXPECT_EQ(+indexes[1].keyFields[0], 2);
  EXPECT_STREQ(indexes[1].extension, "X02");
  EXPECT_EQ(p.array(2)[0], 1);  // VellSecurityDesc::kind: encrypted

  // Counts that do not match the table, or a missing array, are refused and nothing is written.
  for (int g : {0, 1, 5}) {
    SCOPED_TRACE(g);
    Prepared q(session_, t.dbPath);
    if (g == 0) q.desc.fieldCount = static_cast<std::uint16_t>(q.desc.fieldCount - 1);
    if (g == 1) q.desc.indexCount = static_cast<std::uint16_t>(q.desc.indexCount - 1);
    if (g == 5) q.desc.optParamCount = static_cast<std::uint16_t>(q.desc.optParamCount + 1);
    EXPECT_EQ(VellFillCRTblDesc(session_, &q.desc, t.dbPath.c_str(), 0), code(Code::kBadDescriptor));
    EXPECT_EQ(q.array(0)[0], 0xA5);
  }
  Prepared r(session_, t.dbPath);
  r.desc.indexArray = 0;
  EXPECT_EQ(VellFillCRTblDesc(session_, &r.desc, t.dbPath.c_str(), 0), code(Code::kBadDescriptor));
}

TEST_F(Abi, TheWindowsSequenceRepairsADamagedTable) {
  const fx::BuiltTable t = vt::buildOrders(dir_.path());
  const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
  ASSERT_TRUE(fx::unlinkBlock(t.dbPath, 2).ok());
  uint32_t level = 99;
  ASSERT_EQ(VellVerifyTable(session_, t.dbPath.c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level), 0);
  EXPECT_EQ(level, 1u);
  Prepared p(session_, t.dbPath);
  ASSERT_EQ(VellFillCRTblDesc(session_, &p.desc, t.dbPath.c_str(), 0), 0);
  ASSERT_EQ(VellRebuildTable(session_, t.dbPath.c_str(), "PARADOX", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", &p.desc),
            0);
  EXPECT_EQ(vt::recordSet(t.dbPath), intact);
  ASSERT_EQ(VellVerifyTable(session_, t.dbPath.c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level), 0);
  EXPECT_EQ(level, 0u);
  // The descriptor of the old table does not describe the rebuilt one if the structure changed;
  // it still does here, but one whose arrays were altered is refused.
  Prepared q(session_, t.dbPath);
  ASSERT_EQ(VellFillCRTblDesc(session_, &q.desc, t.dbPath.c_str(), 0), 0);
  q.array(0)[sizeof(VellFieldDesc) + offsetof(VellFieldDesc, storedSize)] = 99;
  EXPECT_EQ(VellRebuildTable(session_, t.dbPath.c_str(), "PARADOX", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", &q.desc),
            code(Code::kBadDescriptor));
}

TEST_F(Abi, AStructureThatCannotBeDescribedIsAStatusNamingTheFile) {
  const fx::BuiltTable t = vt::buildOrders(dir_.path());
  ASSERT_TRUE(fx::setHeaderU8(t.dbPath, 0x78 + 2 * 2, 0x33).ok());  // field 3's type code, which no index gives
  uint32_t level = 0;
  ASSERT_EQ(VellVerifyTable(session_, t.dbPath.c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level), 0);
  EXPECT_EQ(level, 3u);
  uint16_t c[7];
  const VellResult s = VellGetCRTblDescCount(session_, t.dbPath.c_str(), &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6]);
  EXPECT_EQ(s, code(Code::kFieldDescriptionsDamaged));
  EXPECT_NE(firstEntry(s).find("ORDERS.DB"), std::string::npos) << firstEntry(s);
}

TEST_F(Abi, TableWithoutIndexesHasNullIndexArrayAndStillRebuilds) {
  const fx::BuiltTable t = vt::buildNotes(dir_.path());
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 0).ok());
  Prepared p(session_, t.dbPath);
  EXPECT_EQ(p.count(1), 0);
  EXPECT_EQ(+p.desc.indexArray, 0u);
  ASSERT_EQ(VellFillCRTblDesc(session_, &p.desc, t.dbPath.c_str(), 0), 0);
  EXPECT_EQ(VellRebuildTable(session_, t.dbPath.c_str(), "PARADOX", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", &p.desc),
            0);
  EXPECT_EQ(vt::recordsOf(t.dbPath).size(), 40u);
}

// The file system the exported functions work on, for as long as the object lives.
class AbiFileSystem {
 public:
  explicit AbiFileSystem(px::FileSystem& fileSystem) { vell::setAbiFileSystem(&fileSystem); }
  ~AbiFileSystem() { vell::setAbiFileSystem(nullptr); }
  AbiFileSystem(const AbiFileSystem&) = delete;
  AbiFileSystem& operator=(const AbiFileSystem&) = delete;
};

// A failing read, write, rename or sync under an exported call (the faulting file system, the only
// stand-in here): the call returns the status of what failed, the engine's entry names the file, and
// the table is as it was; or, when the swap had been decided, the next call finishes it.
TEST_F(Abi, DiskFailuresUnderACallAreItsStatusAndNameTheFile) {
  using px::test::IoOp;
  enum class Call { kVerify, kCounts, kRebuild };
  struct Case {
    const char* name;
    Call call;
    IoOp op;
    const char* path;  // the first operation of that kind on a path holding this fails
    Code status;
  };
  const Case kCases[] = {
      {"verify: a read of the table", Call::kVerify, IoOp::kRead, "ORDERS.DB", Code::kFileUnreadable},
      {"counts: opening the table", Call::kCounts, IoOp::kOpenRead, "ORDERS.DB", Code::kFileUnreadable},
      {"rebuild: the rebuild folder's sync", Call::kRebuild, IoOp::kSyncDir, "Recovery", Code::kFileSyncFailed},
      {"rebuild: the first journal", Call::kRebuild, IoOp::kRename, "journal", Code::kFileRenameFailed},
      {"rebuild: a write of the rebuilt table", Call::kRebuild, IoOp::kWrite, "Rebuild.DB", Code::kFileWriteFailed},
      // A rename of the swap refused: the swap is undone from the backup.
      {"rebuild: the swap", Call::kRebuild, IoOp::kRename, "/Rebuild.DB", Code::kFileRenameFailed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir;
    const fx::BuiltTable t = vt::buildOrders(dir.path());
    ASSERT_TRUE(fx::unlinkBlock(t.dbPath, 2).ok());  // something for the rebuild to do
    Prepared p(session_, t.dbPath);
    ASSERT_EQ(VellFillCRTblDesc(session_, &p.desc, t.dbPath.c_str(), 0), 0);
    const vt::Snapshot before = vt::tableFilesOf(vt::snapshot(dir.path()));

    px::test::FaultFileSystem faults;
    bool failed = false;
    faults.setHook([&](const px::test::IoEvent& e) {
      if (failed || e.op != c.op || e.path.find(c.path) == std::string_view::npos)
        return px::test::FaultAction::kProceed;
      failed = true;
      return px::test::FaultAction::kFail;
    });
    uint32_t level = 77;
    uint16_t n[7];
    VellResult s = 0;
    {
      AbiFileSystem steered(faults);
      switch (c.call) {
        case Call::kVerify:
          s = VellVerifyTable(session_, t.dbPath.c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level);
          break;
        case Call::kCounts:
          s = VellGetCRTblDescCount(session_, t.dbPath.c_str(), &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6]);
          break;
        case Call::kRebuild:
          s = VellRebuildTable(session_, t.dbPath.c_str(), "PARADOX", "Backup.Db", "KEYVIOL.DB", "PROBLEM.DB", &p.desc);
          break;
      }
    }
    ASSERT_TRUE(failed) << "the call never reached the operation";
    EXPECT_EQ(s, code(c.status));
    EXPECT_NE(firstEntry(s).find(c.path), std::string::npos) << firstEntry(s);
    EXPECT_EQ(level, 77u) << "a failed call stored a level";
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), before);
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").empty()) << "a failed rebuild left its folder";
  }
}

}  // namespace

TEST_F(Abi, EachFailureReachesTheSinkOnceAndSuccessNever) {
  reported() = {};
  std::uint32_t level = 99;
  const std::string missing = dir_.file("ORDERS.DB");
  EXPECT_EQ(VellVerifyTable(session_, missing.c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level),
            code(Code::kFileNotFound));
  EXPECT_EQ(reported().count, 1);
  EXPECT_EQ(reported().status, code(Code::kFileNotFound));
  EXPECT_NE(reported().entry.find("ORDERS.DB"), std::string::npos) << reported().entry;

  std::uint16_t other = 0;
  EXPECT_EQ(VellInit(&other), 0);
  EXPECT_EQ(VellExit(other), 0);
  EXPECT_EQ(reported().count, 1) << "a call that succeeds reports nothing";

  // Without a sink a failure is still a status; the library just keeps it to itself.
  EXPECT_EQ(VellSetErrorSink(nullptr, nullptr), 0);
  EXPECT_EQ(VellExit(other), code(Code::kBadSession));
  EXPECT_EQ(VellSetErrorSink(&recordFailure, nullptr), 0);
  EXPECT_EQ(reported().count, 1);
}

TEST(AbiVersion, TheLibraryIsTheVersionOfItsHeader) { EXPECT_EQ(VellVersionNumber(), VELL32_VERSION_NUMBER); }
