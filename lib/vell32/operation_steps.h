// The steps the operations of operations.h share: a verdict reported, a rebuild prepared.
#pragma once

#include <string>
#include <vector>

#include "description.h"
#include "paradox/status.h"
#include "paradox/table_file.h"
#include "rebuilder.h"
#include "structure_template.h"
#include "table_files.h"
#include "table_lock.h"
#include "table_users.h"
#include "vell32/operations.h"
#include "verifier.h"

namespace vell {

// Notes of who else used the table: the verdict may be out of date, or lock files were left behind.
void noteUsers(const TableFiles& table, const TableUsers& users, std::vector<LevelledFinding>& findings);

// Refuses a rebuild while the application uses the table (or nobody can tell, unless the operator
// says its lock files are stale).
px::Status refuseWhileInUse(const TableFiles& table, const TableUsers& users, bool ignoreLockFiles);

CheckSettings checkSettingsOf(const VerifyRequest& request);

// The verdict of a check, with its notes of other users, and its problem list placed (or an
// earlier one removed).
void reportVerification(const TableFiles& table, const VerifyRequest& request, const std::string& problemName,
                        const TableUsers& users, Verification& v, VerifyReport& report);

// What a rebuild needs before it reads the table: its side tables' names, the table located and
// locked for the change, nobody else using it, and its description.
struct PreparedRebuild {
  RebuildNames names;
  TableFiles table;
  TableUsers users;
  TableLock lock;
  Description description;
  // RebuildRequest::structureFrom, or the table's other files: the fields the rows are read by when
  // the table's own header cannot give them
  StructureSource structure;
  bool byOtherStructure = false;
  const StructureSource* structureSource() const { return byOtherStructure ? &structure : nullptr; }
};

// desc, when given, is checked against the table (and against cp932Path, the path it names).
px::Status prepareRebuild(const std::string& path, const char* cp932Path, const CRTblDesc* desc,
                          const std::string& rebuildName, const RebuildRequest& request, PreparedRebuild& p);

}  // namespace vell
