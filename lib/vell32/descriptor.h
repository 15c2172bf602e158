// The table's description in the seven element groups of CRTblDesc (layouts in vell32.h): what a
// rebuild must keep. Built from the table's own files; nothing here writes a table file.
#pragma once

#include <string>

#include "paradox/status.h"
#include "vell32/operations.h"
#include "table_files.h"
#include "vell32/vell32.h"

namespace vell {

// kFieldDescriptionsDamaged (or the reader's status) when the structure cannot be described:
// unreadable field descriptions, a secondary index whose fields cannot be told, a .VAL that cannot
// be read.
px::Status describeTable(const TableFiles& table, Description& out);

DescriptorCounts countsOf(const Description& d);

// Copies the elements into the caller's arrays, after checking that the descriptor's path, type,
// rebuild name, counts and pointers fit this description. Writes nothing else.
px::Status fillArrays(CRTblDesc& desc, const std::string& cp932Path, const Description& d);

// Whether a filled descriptor describes this table exactly (what VellRebuildTable is given).
px::Status matchesDescription(const CRTblDesc& desc, const std::string& cp932Path, const Description& d);

// The rebuild name of a descriptor (offset 293), as a checked plain UTF-8 file name.
px::Status rebuildNameOf(const CRTblDesc& desc, std::string& utf8Name);

}  // namespace vell
