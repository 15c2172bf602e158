// The structure of a table whose own field descriptions are damaged, made from what the rest of
// its family still says: the .PX header gives the key fields' types and sizes, each .Xnn/.XGn
// header its index fields' (and their names), and the .DB header's fixed part the record, header
// and block sizes. Used only where these account for every byte of the record and the result fits
// the table's blocks and rows (checkStructureFits, the test a template passes).
#pragma once

#include <string>
#include <vector>

#include "paradox/file_system.h"
#include "paradox/findings.h"
#include "paradox/status.h"
#include "paradox/table_file.h"
#include "table_files.h"

namespace vell {

// Whether a .DB's own header gives no usable field list: it could not be parsed, or its findings say
// its fields do not make up its record (a field count, type or size gone wrong).
bool fieldListUnusable(bool parsed, const std::vector<px::Finding>& headerFindings);
// The same, read from the file; `headerFindings` (may be null) gets what the header's parse found.
// A read failure is the status.
px::Status ownFieldsUnusable(px::FileSystem& fileSystem, const std::string& dbPath, bool& unusable,
                             std::vector<px::Finding>* headerFindings = nullptr);

struct FamilyStructure {
  px::TableFile table;               // no blocks: the header the rows are read with
  std::vector<std::string> sources;  // the files that described the fields ("ORDERS.PX", "ORDERS.X02")
  std::vector<std::string> generatedNames;  // of fields no file names: "Field<n>" by their place
  std::string sourceList() const;    // "ORDERS.PX, ORDERS.X02"
};

// The structure the family determines, checked against the table's blocks and rows. A failed read
// is its own status; a family that does not determine the layout, or whose layout does not fit, is
// kNotRepairable with `why` saying what is missing (for a finding).
px::Status recoverStructure(const TableFiles& table, FamilyStructure& out, px::FindingValue& why);

// The note a verdict and a rebuild carry of a structure the family gave, and the finding of one it
// could not give (level 3, with the hint that a template can).
px::Finding recoveredStructureNote(const TableFiles& table, const FamilyStructure& structure);
px::Finding structureNotRecovered(const TableFiles& table, const px::FindingValue& why);

}  // namespace vell
