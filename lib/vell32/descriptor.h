// Describes a table from its own files: what a rebuild must keep (description.h). Nothing here
// writes a table file.
#pragma once

#include "description.h"
#include "paradox/header.h"
#include "paradox/status.h"
#include "table_files.h"

namespace vell {

// kFieldDescriptionsDamaged (or the reader's status) when the structure cannot be described:
// unreadable field descriptions, a secondary index whose fields cannot be told, a .VAL that cannot
// be read.
// With `structure`, the .DB's fields are that header's (another table's, for a .DB whose own header
// cannot be read) and the companions are described by them.
px::Status describeTable(const TableFiles& table, Description& out, const px::Header* structure = nullptr);

}  // namespace vell
