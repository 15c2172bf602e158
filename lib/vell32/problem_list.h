// The verification's problem table: a real Paradox table, one row per finding, code page 932.
//
//   Level S         the verdict level the finding calls for (0 = a note)
//   Kind A40        the kind, in English ("chain loop")
//   Description A255 in Japanese
//   File A64, Block I, Record I (1-based), Field A64: where; blank when not about one
#pragma once

#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/header.h"
#include "paradox/status.h"
#include "vell32/operations.h"

namespace vell {

// Writes the table of the verdict's findings at folder/name (UTF-8 name), replacing an earlier one
// only once the new one is complete. The verdict's field names name the fields of its table's
// findings.
px::Status writeProblemList(px::FileSystem& fileSystem, const std::string& folder, const std::string& name,
                            const VerifyReport& verdict);

// Text for a Paradox alpha field of code page 932: converted from UTF-8 and cut at a character
// boundary to at most `limit` bytes. Characters code page 932 cannot hold become '?'.
std::string cp932Field(const std::string& utf8, std::size_t limit);

}  // namespace vell
