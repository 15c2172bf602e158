// "pxlib reads this table as we do": a check for any test that wrote or rebuilt a table and wants
// an independent reader's agreement (the table-utility tests use it on rebuilt tables).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pxlib_oracle.h"

namespace oracle {

struct AgreementOptions {
  bool attachPrimaryIndex = true;  // give pxlib the table's .PX when there is one
  // Records pxlib must read; -1 = do not check the number beyond "as many as ours".
  long expectedRecords = -1;
};

// Reads the table with pxlib (child process, no .MB) and with our reader and compares them:
// pxlib exits cleanly and reads every record, accepts the .PX, and every value agrees, except
// pxlib's known faults (counted in `faults` when given). Fails with the first difference.
testing::AssertionResult pxlibReadsAsWeDo(const std::string& dbPath,
                                          const AgreementOptions& options = {},
                                          PxlibFaultCounts* faults = nullptr);

// The rows pxlib reads from the table (child process, no .MB), for tests that compare them with
// values they know; nullopt (and a test failure) when pxlib does not finish.
std::optional<std::vector<std::vector<std::string>>> pxlibRows(const std::string& dbPath);

}  // namespace oracle
