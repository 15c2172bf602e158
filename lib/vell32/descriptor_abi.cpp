/*
 * Builds the C ABI's seven element groups from a Description, then either copies them into a
 * caller's arrays or compares them with arrays the caller already holds. elementsOf does the
 * building: fields numbered from 1, indexes, at most one security element, validity checks,
 * referential links, and optional parameters each paired with a data element. countsOf, fillArrays
 * and matchesDescription all build from that same function, so the counts a caller receives fit
 * what is later written or compared. fillArrays and matchesDescription first run checkFrame on the
 * descriptor's path, type, rebuild name, counts and array slots, and only then touch the arrays,
 * whose 32-bit slots are taken directly as addresses.
 */
#include "descriptor_abi.h"

#include <algorithm>
#include <cstring>

#include "paradox/header.h"
#include "table_files.h"

namespace vell {
namespace {

// The codes of the element layouts (vell32.h).
constexpr std::uint8_t kIndexPrimary = 1, kIndexSingleField = 2, kIndexComposite = 3;  // VellIndexDesc::kind
// High bit ORed onto a 1-based field number: the third field, descending, is stored as 0x8003.
constexpr std::uint16_t kDescendingField = 0x8000;                                     // in VellIndexDesc::keyFields
constexpr std::uint8_t kSecurityEncrypted = 1;                                         // VellSecurityDesc::kind
// VellValidityDesc::present
constexpr std::uint8_t kHasMinimum = 0x01, kHasMaximum = 0x02, kHasDefault = 0x04, kHasPicture = 0x08,
                       kHasLookup = 0x10;
// An unsigned parameter carries 4 little-endian bytes; a text parameter carries its bytes, and
// valueLength counts them with no terminator.
constexpr std::uint8_t kParamUnsigned = 1, kParamText = 2;  // VellOptParamDesc::valueType

// The seven groups as the C ABI lays them out.
struct Elements {
  // Groups in the order countsOf and checkFrame use. optData is pushed in step with optParams, so
  // element i of each belongs to the same parameter.
  std::vector<VellFieldDesc> fields;
  std::vector<VellIndexDesc> indexes;
  std::vector<VellSecurityDesc> security;
  std::vector<VellValidityDesc> validity;
  std::vector<VellRefIntDesc> refInt;
  std::vector<VellOptParamDesc> optParams;
  std::vector<VellOptData> optData;
};

// Zeroes the whole array, then copies at most N-1 bytes, so the result is always NUL-terminated
// and longer text is cut: with N = 8, "CUSTOMERS" becomes "CUSTOME". The zeroing also fixes the
// bytes after the text, which sameAs compares.
template <std::size_t N>
void putText(char (&to)[N], const std::string& text) {
  std::memset(to, 0, N);
  std::memcpy(to, text.data(), std::min(text.size(), N - 1));
}

// Copies at most N bytes. A shorter value leaves the rest as the element already held it, zero
// from the e{} in validityElement. An empty value copies nothing.
template <std::size_t N>
void copyValue(std::uint8_t (&to)[N], const std::vector<std::uint8_t>& value) {
  if (!value.empty()) std::memcpy(to, value.data(), std::min(value.size(), N));
}

// Reads a fixed array that may lack a terminator: stops at the first NUL or after n bytes.
std::string fixedText(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// The element's number is the 1-based place in d.fields: position 0 gives number 1.
VellFieldDesc fieldElement(const FieldDescription& f, std::size_t position) {
  VellFieldDesc e{};
  e.number = static_cast<std::uint16_t>(position + 1);
  e.fieldId = f.id;
  e.type = static_cast<std::uint8_t>(f.def.type);
  e.sizeByte = f.def.sizeByte;
  e.storedSize = f.storedSize;
  e.offset = f.offset;
  e.isKey = f.key ? 1 : 0;
  putText(e.name, f.def.name);
  return e;
}

// Yields 0 for a value outside the three enumerators.
std::uint8_t kindCode(IndexKind kind) {
  switch (kind) {
    case IndexKind::kPrimary: return kIndexPrimary;
    case IndexKind::kSingleField: return kIndexSingleField;
    case IndexKind::kComposite: return kIndexComposite;
  }
  return 0;
}

// keyFieldCount is the full number of key fields, but only as many as keyFields holds are written.
// Each entry is the 1-based field number, plus the descending bit where set.
VellIndexDesc indexElement(const IndexDescription& i) {
  VellIndexDesc e{};
  e.kind = kindCode(i.kind);
  e.maintained = i.maintained ? 1 : 0;
  e.options = i.options.byte();
  e.present = i.present ? 1 : 0;
  e.keyFieldCount = static_cast<std::uint16_t>(i.fields.size());
  for (std::size_t k = 0; k < i.fields.size() && k < std::size(e.keyFields); ++k)
    e.keyFields[k] = static_cast<std::uint16_t>((i.fields[k].position + 1) | (i.fields[k].descending ? kDescendingField : 0));
  e.dataBlockKb = i.dataBlockKb;
  e.treeBlockKb = i.treeBlockKb;
  putText(e.extension, i.extension);
  putText(e.name, i.name);
  return e;
}

// Each non-empty part sets its present bit: a minimum and a picture alone give 0x09. valueSize is
// the field's size capped at 255. c.field must index d.fields.
VellValidityDesc validityElement(const px::ValidityCheck& c, const Description& d) {
  VellValidityDesc e{};
  e.fieldNumber = static_cast<std::uint16_t>(c.field + 1);
  e.required = c.required ? 1 : 0;
  e.lookupFlags = c.lookupFlags;
  e.present = static_cast<std::uint8_t>((c.minimum.empty() ? 0 : kHasMinimum) | (c.maximum.empty() ? 0 : kHasMaximum) |
                                        (c.defaultValue.empty() ? 0 : kHasDefault) |
                                        (c.picture.empty() ? 0 : kHasPicture) |
                                        (c.lookupTable.empty() ? 0 : kHasLookup));
  e.valueSize = static_cast<std::uint8_t>(std::min<std::size_t>(d.fields[c.field].def.size(), 255));
  copyValue(e.minimum, c.minimum);
  copyValue(e.maximum, c.maximum);
  copyValue(e.defaultValue, c.defaultValue);
  putText(e.picture, c.picture);
  putText(e.lookupTable, c.lookupTable);
  return e;
}

// fieldCount is the full count, and pairs are copied up to the arrays' capacity. otherFields is
// read at the same index as sourceFields, so it must have at least as many entries.
VellRefIntDesc refIntElement(const px::RefIntLink& l) {
  VellRefIntDesc e{};
  putText(e.name, l.name);
  putText(e.sourceField, l.sourceField);
  putText(e.otherTable, l.otherTable);
  e.updateRule = l.updateRule;
  e.fieldCount = static_cast<std::uint16_t>(l.sourceFields.size());
  for (std::size_t k = 0; k < l.sourceFields.size() && k < std::size(e.sourceFields); ++k) {
    e.sourceFields[k] = l.sourceFields[k];
    e.otherFields[k] = l.otherFields[k];
  }
  return e;
}

// Pushes the parameter and its data together, which keeps the two groups paired.
void addParam(Elements& out, const char* name, std::uint32_t value) {
  VellOptParamDesc p{};
  putText(p.name, name);
  p.valueType = kParamUnsigned;
  p.valueLength = 4;
  VellOptData v{};
  px::putLe32(v.value, value);
  out.optParams.push_back(p);
  out.optData.push_back(v);
}

// Text is cut to one byte less than the data array, so its last byte stays zero.
void addParam(Elements& out, const char* name, const std::string& text) {
  VellOptParamDesc p{};
  putText(p.name, name);
  p.valueType = kParamText;
  const std::size_t n = std::min<std::size_t>(text.size(), sizeof(VellOptData::value) - 1);
  p.valueLength = static_cast<std::uint16_t>(n);
  VellOptData v{};
  std::memcpy(v.value, text.data(), n);
  out.optParams.push_back(p);
  out.optData.push_back(v);
}

// Security holds one element only when protection is set. VERSION, BLOCKSIZE and SORTORDER are
// always added, while CODEPAGE and SORTNAME are added only when set, so there are three to five
// parameters.
Elements elementsOf(const Description& d) {
  Elements out;
  for (std::size_t i = 0; i < d.fields.size(); ++i) out.fields.push_back(fieldElement(d.fields[i], i));
  for (const IndexDescription& i : d.indexes) out.indexes.push_back(indexElement(i));
  if (d.protection) {
    VellSecurityDesc s{};
    s.kind = kSecurityEncrypted;
    s.auxPasswords = d.protection->auxPasswords;
    out.security.push_back(s);
  }
  for (const px::ValidityCheck& c : d.validity) out.validity.push_back(validityElement(c, d));
  for (const px::RefIntLink& l : d.refInt) out.refInt.push_back(refIntElement(l));
  addParam(out, "VERSION", d.storage.versionId);
  addParam(out, "BLOCKSIZE", d.storage.blockSizeKb);
  addParam(out, "SORTORDER", d.storage.sortOrder);
  if (d.storage.codePage) addParam(out, "CODEPAGE", *d.storage.codePage);
  if (!d.storage.sortOrderName.empty()) addParam(out, "SORTNAME", d.storage.sortOrderName);
  return out;
}

// The descriptor's rebuild name may fill its array without a terminator. sideTableName decides
// whether it is acceptable.
px::Status rebuildNameOf(const CRTblDesc& desc, std::string& utf8Name) {
  const std::string name = fixedText(desc.rebuildName, sizeof desc.rebuildName);
  return sideTableName(name.c_str(), "descriptor rebuild name", utf8Name);
}

// Group 7 has no count of its own: it has as many elements as group 6.
px::Status checkFrame(const CRTblDesc& desc, const std::string& cp932Path, const Elements& d) {
  // A descriptor's path holds at most 260 bytes, so a longer call path can never match; it fails
  // here before the comparison.
  if (cp932Path.size() > 260)
    return px::Status::failure(px::Code::kPathTooLong, "table path",
                               "the path has " + std::to_string(cp932Path.size()) +
                                   " bytes; a descriptor holds at most 260");
  // Compared byte for byte with the CP932 path, after cutting the descriptor's copy at its NUL.
  if (fixedText(desc.tablePath, sizeof desc.tablePath) != cp932Path)
    return px::Status::failure(px::Code::kBadDescriptor, "descriptor table path",
                               "the descriptor names another table than the call");
  if (fixedText(desc.tableType, sizeof desc.tableType) != "PARADOX")
    return px::Status::failure(px::Code::kBadTableType, "descriptor table type",
                               "the table type must be \"PARADOX\"");
  // Only the status matters here; the converted name is not kept.
  std::string rebuildName;
  if (px::Status s = rebuildNameOf(desc, rebuildName); !s.ok()) return s;
  // The optional-parameter data is checked against optParamCount, since group 7 has no count of
  // its own.
  const struct { const char* name; std::size_t size; std::uint16_t count; std::uint32_t slot; } groups[] = {
      {"field descriptors", d.fields.size(), desc.fieldCount, desc.fieldArray},
      {"index descriptors", d.indexes.size(), desc.indexCount, desc.indexArray},
      {"security descriptors", d.security.size(), desc.securityCount, desc.securityArray},
      {"validity-check descriptors", d.validity.size(), desc.validityCount, desc.validityArray},
      {"referential-integrity descriptors", d.refInt.size(), desc.refIntCount, desc.refIntArray},
      {"optional-parameter descriptors", d.optParams.size(), desc.optParamCount, desc.optParamArray},
      {"optional-parameter data", d.optData.size(), desc.optParamCount, desc.optDataArray},
  };
  // A count must equal the built group's size. A zero count allows a zero slot, which copyOut and
  // sameAs never dereference.
  for (const auto& g : groups) {
    if (g.count != g.size)
      return px::Status::failure(px::Code::kBadDescriptor, g.name,
                                 "the descriptor's count is " + std::to_string(g.count) +
                                     ", the table has " + std::to_string(g.size));
    if (g.count > 0 && g.slot == 0)
      return px::Status::failure(px::Code::kBadDescriptor, g.name,
                                 "the array pointer is null though the count is " + std::to_string(g.count));
  }
  return px::Status::success();
}

// The caller's array: the 32-bit slot is the address (the caller placed it below 4 GiB).
void* arrayAt(std::uint32_t slot) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(slot)); }

// Writes size × sizeof(T) bytes at the slot. checkFrame has already made the descriptor's count
// equal size, so the caller's array must hold that many elements.
template <class T>
void copyOut(const std::vector<T>& from, std::uint32_t slot) {
  if (!from.empty()) std::memcpy(arrayAt(slot), from.data(), from.size() * sizeof(T));
}

// Compares raw bytes element by element and reports the first mismatch as a 1-based element
// number.
template <class T>
px::Status sameAs(const char* group, const std::vector<T>& want, std::uint32_t slot) {
  if (want.empty()) return px::Status::success();
  const auto* have = static_cast<const std::uint8_t*>(arrayAt(slot));
  for (std::size_t i = 0; i < want.size(); ++i)
    if (std::memcmp(have + i * sizeof(T), &want[i], sizeof(T)) != 0)
      return px::Status::failure(px::Code::kBadDescriptor, group,
                                 "element " + std::to_string(i + 1) + " does not describe the table as it is");
  return px::Status::success();
}

}  // namespace

// Counts come from the full build, so a caller who sizes its arrays from them passes checkFrame's
// count test.
DescriptorCounts countsOf(const Description& d) {
  const Elements e = elementsOf(d);
  DescriptorCounts c;
  const std::size_t sizes[7] = {e.fields.size(), e.indexes.size(), e.security.size(), e.validity.size(),
                                e.refInt.size(), e.optParams.size(), e.optData.size()};
  for (int i = 0; i < 7; ++i) c.group[i] = static_cast<std::uint16_t>(sizes[i]);
  return c;
}

// The frame is checked before any copy, so a failed check leaves every array untouched.
px::Status fillArrays(CRTblDesc& desc, const std::string& cp932Path, const Description& d) {
  const Elements e = elementsOf(d);
  if (px::Status s = checkFrame(desc, cp932Path, e); !s.ok()) return s;
  copyOut(e.fields, desc.fieldArray);
  copyOut(e.indexes, desc.indexArray);
  copyOut(e.security, desc.securityArray);
  copyOut(e.validity, desc.validityArray);
  copyOut(e.refInt, desc.refIntArray);
  copyOut(e.optParams, desc.optParamArray);
  copyOut(e.optData, desc.optDataArray);
  return px::Status::success();
}

// Groups are compared in their fixed order, and the first mismatching group is the one reported.
px::Status matchesDescription(const CRTblDesc& desc, const std::string& cp932Path, const Description& d) {
  const Elements e = elementsOf(d);
  if (px::Status s = checkFrame(desc, cp932Path, e); !s.ok()) return s;
  if (px::Status s = sameAs("field descriptors", e.fields, desc.fieldArray); !s.ok()) return s;
  if (px::Status s = sameAs("index descriptors", e.indexes, desc.indexArray); !s.ok()) return s;
  if (px::Status s = sameAs("security descriptors", e.security, desc.securityArray); !s.ok()) return s;
  if (px::Status s = sameAs("validity-check descriptors", e.validity, desc.validityArray); !s.ok()) return s;
  if (px::Status s = sameAs("referential-integrity descriptors", e.refInt, desc.refIntArray); !s.ok()) return s;
  if (px::Status s = sameAs("optional-parameter descriptors", e.optParams, desc.optParamArray); !s.ok()) return s;
  return sameAs("optional-parameter data", e.optData, desc.optDataArray);
}

}  // namespace vell
