// What our reader reads from a table, in the same text form as pxdump (canonical.h), so the two
// can be compared value by value.
#pragma once

#include <string>
#include <vector>

#include "paradox/findings.h"
#include "paradox/status.h"
#include "pxlib_oracle.h"

namespace oracle {

struct OurRead {
  px::Status status;                 // of opening the table
  TableDump dump;                    // rows in chain order; blob values fetched from the .MB
  std::vector<px::Finding> findings; // of the open and of fetching blob values
};

// Reads the .DB at dbPath (and its .MB when there is one). Never writes.
OurRead readWithOurReader(const std::string& dbPath);

// pxlib's version number for a header's version byte (30, 35, 40, 50, 70).
int pxlibVersionNumber(unsigned versionId);

}  // namespace oracle
