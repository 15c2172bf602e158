// The .VAL file: field validity checks and referential-integrity links of a table. Read only;
// a rebuild keeps the file as it is (its stamps follow the .DB header, which a rebuild keeps).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "paradox/findings.h"
#include "paradox/format.h"

namespace px {

struct ValidityCheck {
  std::uint16_t field = 0;  // 0-based .DB field
  bool required = false;
  std::uint8_t lookupFlags = 0;
  std::vector<std::uint8_t> minimum, maximum, defaultValue;  // record encoding; empty = none
  std::string picture;      // empty = none
  std::string lookupTable;  // empty = none
};

struct RefIntLink {
  std::string name, sourceField, otherTable;
  std::uint32_t updateRule = 0;
  std::vector<std::uint16_t> sourceFields, otherFields;
};

struct ValidityFile {
  std::uint8_t stamp = 0;    // byte 0: the .DB's 0x2E when written
  std::uint8_t versionId = 0;
  std::vector<ValidityCheck> checks;
  std::vector<RefIntLink> links;
};

// Parses the bytes against the table's fields (the stored values take each field's size).
// Returns false, with `why` saying what does not fit, when the file cannot be read as one.
bool parseValidityFile(std::span<const std::uint8_t> bytes, const std::vector<FieldDef>& fields, ValidityFile& out,
                       FindingValue& why);

// The field list the file's footer repeats (its count, field ids, type and size pairs, the table's
// path in a table-name area of the file's version, then the names), read without the table's
// header; nullopt when the footer does not hold one whole. Field i is the .DB's field i as it was
// when the file was written: a field renamed since keeps its old name here.
std::optional<std::vector<FieldDef>> validityFieldList(std::span<const std::uint8_t> bytes);

}  // namespace px
