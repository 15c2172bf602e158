/*
 * Reads one table with pxlib in a child process and with our reader, and turns any disagreement
 * into a gtest assertion result. pxlibReadsAsWeDo checks pxlib's read first (it finished, kept the
 * index, found every record), then our open, then the expected count, then the value comparison.
 * pxlibRows hands a test pxlib's rows alone.
 */
#include "oracle_check.h"

#include "our_reader.h"
#include "paradox/file_io.h"

namespace oracle {

testing::AssertionResult pxlibReadsAsWeDo(const std::string& dbPath,
                                          const AgreementOptions& options,
                                          PxlibFaultCounts* faults) {
  PxlibOptions px;
  // The .PX beside the .DB is looked up only when the options ask for it.
  if (options.attachPrimaryIndex) px.primaryIndex = px::findCompanion(px::FileSystem::posix(), dbPath, "PX");
  const PxlibRead theirs = readWithPxlib(dbPath, px);
  if (!theirs.ok())
    return testing::AssertionFailure() << "pxlib did not read " << dbPath << ": "
                                       << theirs.run.describe() << "\n" << theirs.run.err;
  if (theirs.dump.indexRejected)
    return testing::AssertionFailure() << "pxlib rejects the primary index of " << dbPath << ": "
                                       << *theirs.dump.indexRejected;
  if (!theirs.dump.unreadable.empty())
    return testing::AssertionFailure() << "pxlib cannot find record " << theirs.dump.unreadable[0]
                                       << " of " << dbPath;
  const OurRead ours = readWithOurReader(dbPath);
  if (!ours.status.ok())
    return testing::AssertionFailure() << "our reader cannot open " << dbPath << ": "
                                       << ours.status.message();
  // A negative expectedRecords skips this count check.
  if (options.expectedRecords >= 0 &&
      static_cast<long>(theirs.dump.rows.size()) != options.expectedRecords)
    return testing::AssertionFailure() << "pxlib reads " << theirs.dump.rows.size()
                                       << " records of " << dbPath << ", expected "
                                       << options.expectedRecords;
  const Comparison c = compareDumps(ours.dump, theirs.dump);
  // Fault counts are stored before the agreement check, so the caller gets them even when the
  // dumps differ.
  if (faults != nullptr) *faults = c.pxlibFaults;
  if (!c.agree())
    return testing::AssertionFailure() << dbPath << ": " << c.mismatch;
  return testing::AssertionSuccess();
}

std::optional<std::vector<std::vector<std::string>>> pxlibRows(const std::string& dbPath) {
  const PxlibRead theirs = readWithPxlib(dbPath);
  if (!theirs.ok()) {
    // ADD_FAILURE does not stop the test, so the caller must handle nullopt itself.
    ADD_FAILURE() << "pxlib did not read " << dbPath << ": " << theirs.run.describe() << "\n"
                  << theirs.run.err;
    return std::nullopt;
  }
  return theirs.dump.rows;
}

}  // namespace oracle
