// Secondary indexes: the .Xnn/.XGn data file (a sorted table of index-field values plus the
// primary key or the record number) and its .Ynn/.YGn tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/findings.h"
#include "paradox/format.h"
#include "paradox/status.h"
#include "paradox/table_file.h"

namespace px {

// Bits of an .X header's sort-options byte (0x55).
inline constexpr std::uint8_t kSortCaseInsensitive = 0x01, kSortDescending = 0x10, kSortUnique = 0x20;

// That byte, decoded.
struct SortOptions {
  bool caseInsensitive = false;
  bool descending = false;
  bool unique = false;
  std::uint8_t otherBits = 0;  // bits no writer is known to set, kept as found

  static SortOptions fromByte(std::uint8_t b);
  std::uint8_t byte() const;
};

// What a secondary index covers. Fields are 0-based .DB field numbers in index order.
struct IndexSpec {
  std::vector<std::uint16_t> fields;
  std::string name;              // index name (composite or named indexes); code-page bytes
  bool composite = false;        // store as .XGn/.YGn even for one field
  bool caseInsensitive = false;  // stored in the options byte; keys are still ordered by memcmp
  bool descending = false;
  bool unique = false;

  // An ascending, case-sensitive index over these fields (composite when more than one), with
  // an optional name (a named index is stored as .XGn).
  static IndexSpec on(std::vector<std::uint16_t> fields, std::string name = {}) {
    IndexSpec s;
    s.fields = std::move(fields);
    s.name = std::move(name);
    return s;
  }

  // .XGn / .Xnn: one field, not composite, no name, ascending, case-sensitive -> .Xnn.
  bool usesGroupName() const;
  std::uint8_t optionsByte() const;  // 0x55 of the .X
};

// A secondary index found beside a table.
struct SecondaryIndexFiles {
  std::string dataPath;   // .Xnn / .XGn
  std::string treePath;   // .Ynn / .YGn; empty when missing
};

// Every .Xnn / .XGn beside the table (any case), with its tree when there.
std::vector<SecondaryIndexFiles> findSecondaryIndexes(FileSystem& fileSystem, const std::string& dbPath);

// File extensions for the index'th secondary index of a table ("X02"/"Y02" for field 2, hex for
// fields >= 10 ("X0C"); "XG0"/"YG0" for the first group index). groupNumber counts group indexes.
std::string secondaryDataExtension(const IndexSpec& indexSpec, unsigned groupNumber);
std::string secondaryTreeExtension(const IndexSpec& indexSpec, unsigned groupNumber);

// Checks a secondary index against its table:
//  - the .X header: field types/sizes equal to the .DB's indexed fields and key; 0x2E stamp;
//  - .X rows: one per .DB row (by primary key for a keyed table, by record number otherwise),
//    index-field values equal to the row's, in ascending order;
//  - the .Y against the .X (checkIndexTree).
// A non-maintained index (file types 3/6) that does not match gets kIndexStale notes, not damage.
// Adds findings to `out`; does not write. Memory: the .X rows' keys, bounded by its file.
void checkSecondaryIndex(const TableFile& db, const SecondaryIndexFiles& files, Findings& out);

}  // namespace px
