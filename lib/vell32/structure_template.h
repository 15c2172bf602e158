// Another table's structure for a table whose own header cannot be read: whether it fits the
// table's blocks before a rebuild trusts it.
#pragma once

#include <string>

#include "paradox/file_system.h"
#include "paradox/status.h"
#include "paradox/table_file.h"

namespace vell {

// The fields a table's rows are read with when its own header cannot give them
// (OpenOptions::structure).
struct StructureSource {
  px::TableFile table;       // another table's .DB, or a header made from the table's other files (no blocks)
  std::string templatePath;  // the other table's, for the report; empty when the table's own files gave it
  px::Finding note;          // what the rebuild's findings say of it
};

// db was opened with the template's structure (OpenOptions::structure); path is the table's own file
// and templateName names the template in the reasons. Fits when the table's own header, where it
// still gives a record size, gives the template's; when most blocks that are not all zero hold a row
// count that is a whole number of the template's records; and when most of their rows read as
// values of its fields (a table of no blocks at all fits any fields of its record size).
// Otherwise a kNotRepairable failure says which of these does not hold.
px::Status checkStructureFits(px::FileSystem& fileSystem, const std::string& path, const px::TableFile& db,
                              const std::string& templateName);

}  // namespace vell
