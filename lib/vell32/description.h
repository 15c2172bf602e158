// What a rebuild must keep of a table: its fields, its indexes, its protection, the validity checks
// and referential-integrity links of its .VAL, and its storage options. describeTable
// (descriptor.h) builds it from the table's own files; the C ABI's element groups are made from it
// in one place (descriptor_abi.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "paradox/format.h"
#include "paradox/secondary_index.h"
#include "paradox/validity_file.h"

namespace vell {

struct FieldDescription {
  px::FieldDef def;              // type, size byte and name as the header stores them
  std::uint16_t id = 0;          // the header's field id (4.x+); else the 1-based position
  std::uint16_t storedSize = 0;  // bytes in a record
  std::uint16_t offset = 0;      // where it starts in the record
  bool key = false;              // one of the leading primary-key fields
};

enum class IndexKind : std::uint8_t {
  kPrimary,      // .PX
  kSingleField,  // .Xnn / .Ynn
  kComposite,    // .XGn / .YGn: several fields, or named
};

struct IndexField {
  std::uint16_t position = 0;  // 0-based field of the table
  bool descending = false;     // as the .X's field-number list marks it
};

struct IndexDescription {
  IndexKind kind = IndexKind::kPrimary;
  bool maintained = true;          // kept up to date on every change (always, for the primary)
  bool present = true;             // its files exist (a keyed table's .PX may be missing)
  px::SortOptions options;         // none for the primary
  std::vector<IndexField> fields;  // the index key, in key order
  std::uint8_t dataBlockKb = 0;    // of the .X (or .PX)
  std::uint8_t treeBlockKb = 0;    // of the .Y; 0 for the primary or when unknown
  std::string extension;           // "PX", "X02", "XG0" ... as on disk
  std::string name;                // stored in the .X (composite and named indexes)
};

// A password-protected table. The key stays in the table's header; it is never copied here.
struct Protection {
  std::uint8_t auxPasswords = 0;  // header byte 0x3D
};

// The storage choices a rebuild carries over.
struct StorageOptions {
  std::uint8_t versionId = 0;
  std::uint8_t blockSizeKb = 0;
  std::uint8_t sortOrder = 0;
  std::optional<std::uint16_t> codePage;  // only files with a data header store one
  std::string sortOrderName;              // empty when the file names none
};

struct Description {
  std::vector<FieldDescription> fields;   // in record order
  std::vector<IndexDescription> indexes;  // the primary first (keyed tables), then the secondaries in file name order
  std::optional<Protection> protection;
  std::vector<px::ValidityCheck> validity;  // in .VAL order
  std::vector<px::RefIntLink> refInt;
  StorageOptions storage;
};

}  // namespace vell
