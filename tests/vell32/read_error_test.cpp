// A read that fails in any file of a table family, during a verification or a rebuild, is the
// status (the file, the byte), never damage graded from the zeros the reader served instead. The
// disk cannot be made to fail one file's reads on cue: the faulting file system stands in for it.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "paradox/file_io.h"
#include "support/fault_file_system.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

bool endsWithIgnoringCase(std::string_view s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) return false;
  return true;
}

struct ReadFault {
  const char* extension;   // upper case, with the dot
  unsigned readsServed;    // reads of the file that succeed before every later one fails
  bool real;               // the family is a real table's (one with a .VAL)
};

// The header read of a block file succeeds and the blocks fail: the reader then has a header and
// zeros, which is what a grading from unread bytes would have started from. The .MB's first read
// takes the whole small file, and the .VAL is read whole: every read of those fails.
const ReadFault kFaults[] = {
    {".DB", 1, false}, {".PX", 1, false}, {".MB", 0, false}, {".X02", 1, false},
    {".Y02", 1, false}, {".VAL", 0, true},
};

std::string familyFor(const ReadFault& f, const std::string& dir) {
  if (f.real) return mervo::test::copyRealTable("paradoxdriver/db/AREACODE.DB", dir);
  return vt::buildOrders(dir).dbPath;
}

// Fails reads of the files ending in `extension` once `served` of them went through.
void failReadsOf(px::test::FaultFileSystem& faults, const ReadFault& f) {
  auto reads = std::make_shared<std::map<std::string, unsigned>>();
  faults.setHook([reads, f](const px::test::IoEvent& e) {
    if (e.op != px::test::IoOp::kRead || !endsWithIgnoringCase(e.path, f.extension)) return px::test::FaultAction::kProceed;
    return (*reads)[std::string(e.path)]++ < f.readsServed ? px::test::FaultAction::kProceed
                                                             : px::test::FaultAction::kFail;
  });
}

void expectReadFailure(const px::Status& s, const std::string& extension) {
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.code, px::Code::kFileUnreadable) << s.message();
  EXPECT_TRUE(endsWithIgnoringCase(s.where, extension)) << s.message();
  EXPECT_NE(s.message().find("at byte "), std::string::npos) << s.message();
}

TEST(ReadErrors, AFailedReadOfAnyFileOfTheFamilyIsTheStatusOfVerifyAndRebuild) {
  for (const ReadFault& f : kFaults) {
    SCOPED_TRACE(f.extension);
    if (f.real && mervo::test::realFixtures().empty()) continue;
    fx::ScratchDir dir;
    const std::string db = familyFor(f, dir.path());
    const vt::Snapshot before = vt::tableFilesOf(vt::snapshot(dir.path()));
    px::test::FaultFileSystem faults;

    failReadsOf(faults, f);
    vell::VerifyRequest verify;
    verify.fileSystem = &faults;
    vell::VerifyReport verdict;
    expectReadFailure(vell::verifyTable(db.c_str(), verify, verdict), f.extension);

    failReadsOf(faults, f);
    vell::RebuildRequest rebuild;
    rebuild.fileSystem = &faults;
    vell::RebuildReport rebuilt;
    expectReadFailure(vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), rebuild, rebuilt), f.extension);
    EXPECT_EQ(vt::tableFilesOf(vt::snapshot(dir.path())), before) << "the table changed";
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), px::baseName(db)).empty());

    // The same family read without faults verifies: the status was the disk's, not the table's.
    vell::VerifyReport sound;
    ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, sound).ok());
  }
}

}  // namespace
