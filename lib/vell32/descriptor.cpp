#include "descriptor.h"

#include <cstring>

#include "paradox/file_io.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/table_file.h"
#include "paradox/validity_file.h"
#include "verdict.h"

namespace vell {
namespace {

template <std::size_t N>
void putText(char (&to)[N], const std::string& text) {
  std::memset(to, 0, N);
  std::memcpy(to, text.data(), std::min(text.size(), N - 1));
}

px::Status cannotDescribe(const std::string& where, const std::string& what) {
  return px::Status::failure(px::Code::kFieldDescriptionsDamaged, where,
                             "the table's structure cannot be described: " + what);
}

std::string fixedText(const char* p, std::size_t n) { return std::string(p, strnlen(p, n)); }

// Reads a header and refuses one whose structure description is damaged.
px::Status readHeader(px::FileSystem& fs, const std::string& path, px::FileKind kind, px::Header& out) {
  px::FileHead head;
  if (px::Status s = px::readFileHead(fs, path, head); !s.ok()) return s;
  px::Findings findings(64);
  const std::string name = px::baseName(path);
  std::optional<px::Header> h = px::parseHeader(head, kind, name, &findings);
  for (const px::Finding& f : findings.list())
    if (levelOf(f, kind == px::FileKind::kTable ? name : std::string()) >= kLevelNotAutomatic)
      return cannotDescribe(name, f.message());
  if (!h) return cannotDescribe(name, "its header cannot be read");
  out = std::move(*h);
  return px::Status::success();
}

template <std::size_t N>
void copyValue(std::uint8_t (&to)[N], const std::vector<std::uint8_t>& value) {
  if (!value.empty()) std::memcpy(to, value.data(), std::min(value.size(), N));
}

void addParam(Description& d, const char* name, std::uint32_t value) {
  VellOptParamDesc p{};
  putText(p.name, name);
  p.valueType = 1;
  p.valueLength = 4;
  VellOptData v{};
  px::putLe32(v.value, value);
  d.optParams.push_back(p);
  d.optData.push_back(v);
}

void addParam(Description& d, const char* name, const std::string& text) {
  VellOptParamDesc p{};
  putText(p.name, name);
  p.valueType = 2;
  const std::size_t n = std::min<std::size_t>(text.size(), sizeof(VellOptData::value) - 1);
  p.valueLength = static_cast<std::uint16_t>(n);
  VellOptData v{};
  std::memcpy(v.value, text.data(), n);
  d.optParams.push_back(p);
  d.optData.push_back(v);
}

// The .DB position of a field id (ids survive restructures; fresh tables number 1, 2, 3 ...).
int positionOfFieldId(const px::Header& db, unsigned id) {
  for (std::size_t i = 0; i < db.fieldNumbers.size(); ++i)
    if (db.fieldNumbers[i] == id) return static_cast<int>(i);
  return id >= 1 && id <= db.fields.size() ? static_cast<int>(id - 1) : -1;
}

px::Status describeSecondary(const TableFiles& t, const Companion& x, const px::Header& db,
                             Description& d) {
  px::Header h;
  if (px::Status s = readHeader(*t.fileSystem, t.pathOf(x.name), px::FileKind::kSecondaryData, h); !s.ok()) {
    // A single-field index names its field in its extension; it can be rebuilt from that alone.
    if (x.extension[1] != 'G') {
      const unsigned field = static_cast<unsigned>(std::stoul(x.extension.substr(1), nullptr, 16));
      if (field >= 1 && field <= db.fields.size()) {
        VellIndexDesc e{};
        e.kind = 2;
        e.maintained = db.keyed() ? 1 : 0;
        e.present = 1;
        e.keyFieldCount = 1;
        e.keyFields[0] = static_cast<std::uint16_t>(field);
        e.dataBlockKb = db.blockSizeKb;
        putText(e.extension, x.extension);
        d.indexes.push_back(e);
        return px::Status::success();
      }
    }
    return s;
  }
  const bool maintained = px::isMaintainedIndex(h.fileType);
  // Row: index fields, then the primary key and a block hint (maintained), or a record number,
  // block and offset (not maintained).
  const std::size_t hints = maintained ? std::size_t{db.keyFields} + 1 : 3;
  std::size_t m = x.extension[1] == 'G' ? (h.fields.size() > hints ? h.fields.size() - hints : 0) : 1;
  if (m == 0 || m > 64 || m > h.fieldNumbers.size())
    return cannotDescribe(x.name, "the index's fields cannot be told (" + std::to_string(h.fields.size()) +
                                      " fields in the index row)");
  VellIndexDesc e{};
  e.kind = x.extension[1] == 'G' ? 3 : 2;
  e.maintained = maintained ? 1 : 0;
  e.options = h.indexOptions;
  e.present = 1;
  e.keyFieldCount = static_cast<std::uint16_t>(m);
  for (std::size_t j = 0; j < m; ++j) {
    const unsigned raw = h.fieldNumbers[j];
    const int pos = positionOfFieldId(db, raw & 0x7FFF);
    if (pos < 0 || h.fields[j].type != db.fields[static_cast<std::size_t>(pos)].type ||
        h.fields[j].size() != db.fields[static_cast<std::size_t>(pos)].size())
      return cannotDescribe(x.name, "index field " + std::to_string(j + 1) +
                                        " is no field of the table");
    e.keyFields[j] = static_cast<std::uint16_t>((pos + 1) | (raw & 0x8000));
  }
  e.dataBlockKb = h.blockSizeKb;
  const std::string treeExt = "Y" + x.extension.substr(1);
  if (const Companion* y = t.companion(treeExt)) {
    px::FileHead yHead;
    if (px::readFileHead(*t.fileSystem, t.pathOf(y->name), yHead).ok() && yHead.bytes.size() > 5)
      e.treeBlockKb = yHead.bytes[5];
  }
  putText(e.extension, x.extension);
  putText(e.name, h.indexName);
  d.indexes.push_back(e);
  return px::Status::success();
}

// Group 7 has no count of its own: it has as many elements as group 6.
px::Status checkFrame(const CRTblDesc& desc, const std::string& cp932Path, const Description& d) {
  if (cp932Path.size() > 260)
    return px::Status::failure(px::Code::kPathTooLong, "table path",
                               "the path has " + std::to_string(cp932Path.size()) +
                                   " bytes; a descriptor holds at most 260");
  if (fixedText(desc.tablePath, sizeof desc.tablePath) != cp932Path)
    return px::Status::failure(px::Code::kBadDescriptor, "descriptor table path",
                               "the descriptor names another table than the call");
  if (fixedText(desc.tableType, sizeof desc.tableType) != "PARADOX")
    return px::Status::failure(px::Code::kBadTableType, "descriptor table type",
                               "the table type must be \"PARADOX\"");
  std::string rebuildName;
  if (px::Status s = rebuildNameOf(desc, rebuildName); !s.ok()) return s;
  const struct { const char* name; std::size_t size; std::uint16_t count; std::uint32_t slot; } groups[] = {
      {"field descriptors", d.fields.size(), desc.fieldCount, desc.fieldArray},
      {"index descriptors", d.indexes.size(), desc.indexCount, desc.indexArray},
      {"security descriptors", d.security.size(), desc.securityCount, desc.securityArray},
      {"validity-check descriptors", d.validity.size(), desc.validityCount, desc.validityArray},
      {"referential-integrity descriptors", d.refInt.size(), desc.refIntCount, desc.refIntArray},
      {"optional-parameter descriptors", d.optParams.size(), desc.optParamCount, desc.optParamArray},
      {"optional-parameter data", d.optData.size(), desc.optParamCount, desc.optDataArray},
  };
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

template <class T>
void copyOut(const std::vector<T>& from, std::uint32_t slot) {
  if (!from.empty()) std::memcpy(arrayAt(slot), from.data(), from.size() * sizeof(T));
}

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

px::Status rebuildNameOf(const CRTblDesc& desc, std::string& utf8Name) {
  const std::string name = fixedText(desc.rebuildName, sizeof desc.rebuildName);
  return sideTableName(name.c_str(), "descriptor rebuild name", utf8Name);
}

px::Status describeTable(const TableFiles& t, Description& d) {
  d = Description{};
  px::Header db;
  if (px::Status s = readHeader(*t.fileSystem, t.dbPath(), px::FileKind::kTable, db); !s.ok()) return s;
  const px::RecordLayout layout(db);
  if (!layout.valid() || layout.fieldCount() != db.fields.size())
    return cannotDescribe(t.dbName, "its field list does not give a record layout");

  for (std::size_t i = 0; i < db.fields.size(); ++i) {
    VellFieldDesc f{};
    f.number = static_cast<std::uint16_t>(i + 1);
    f.fieldId = i < db.fieldNumbers.size() ? db.fieldNumbers[i] : f.number;
    f.type = static_cast<std::uint8_t>(db.fields[i].type);
    f.sizeByte = db.fields[i].sizeByte;
    f.storedSize = layout.slots()[i].size;
    f.offset = layout.slots()[i].offset;
    f.isKey = i < db.keyFields ? 1 : 0;
    putText(f.name, db.fields[i].name);
    d.fields.push_back(f);
  }

  if (db.keyed()) {
    VellIndexDesc e{};
    e.kind = 1;
    e.maintained = 1;
    e.keyFieldCount = db.keyFields;
    for (std::uint16_t k = 0; k < db.keyFields && k < 64; ++k) e.keyFields[k] = static_cast<std::uint16_t>(k + 1);
    const Companion* px = t.companion("PX");
    e.present = px != nullptr ? 1 : 0;
    e.dataBlockKb = db.blockSizeKb;
    if (px != nullptr) {
      px::FileHead pxHead;
      if (px::readFileHead(*t.fileSystem, t.pathOf(px->name), pxHead).ok() && pxHead.bytes.size() > 5 &&
          pxHead.bytes[5] != 0)
        e.dataBlockKb = pxHead.bytes[5];
    }
    putText(e.extension, px != nullptr ? upperAscii(px->name.substr(px->name.rfind('.') + 1)) : "PX");
    d.indexes.push_back(e);
  }
  for (const Companion& c : t.companions)
    if (c.kind == CompanionKind::kSecondaryData)
      if (px::Status s = describeSecondary(t, c, db, d); !s.ok()) return s;

  if (db.encrypted()) {
    VellSecurityDesc s{};
    s.kind = 1;
    s.auxPasswords = db.auxPasswords;
    d.security.push_back(s);
  }

  if (const Companion* val = t.companion("VAL")) {
    std::vector<std::uint8_t> bytes;
    if (px::Status s = px::readFile(*t.fileSystem, t.pathOf(val->name), bytes, 16u << 20); !s.ok()) return s;
    px::ValidityFile v;
    std::string why;
    if (!px::parseValidityFile(bytes, db.fields, v, why)) return cannotDescribe(val->name, why);
    for (const px::ValidityCheck& c : v.checks) {
      VellValidityDesc e{};
      e.fieldNumber = static_cast<std::uint16_t>(c.field + 1);
      e.required = c.required ? 1 : 0;
      e.lookupFlags = c.lookupFlags;
      e.present = static_cast<std::uint8_t>((c.minimum.empty() ? 0 : 1) | (c.maximum.empty() ? 0 : 2) |
                                            (c.defaultValue.empty() ? 0 : 4) | (c.picture.empty() ? 0 : 8) |
                                            (c.lookupTable.empty() ? 0 : 16));
      e.valueSize = static_cast<std::uint8_t>(std::min<std::size_t>(db.fields[c.field].size(), 255));
      copyValue(e.minimum, c.minimum);
      copyValue(e.maximum, c.maximum);
      copyValue(e.defaultValue, c.defaultValue);
      putText(e.picture, c.picture);
      putText(e.lookupTable, c.lookupTable);
      d.validity.push_back(e);
    }
    for (const px::RefIntLink& l : v.links) {
      VellRefIntDesc e{};
      putText(e.name, l.name);
      putText(e.sourceField, l.sourceField);
      putText(e.otherTable, l.otherTable);
      e.updateRule = l.updateRule;
      e.fieldCount = static_cast<std::uint16_t>(l.sourceFields.size());
      for (std::size_t k = 0; k < l.sourceFields.size() && k < 16; ++k) {
        e.sourceFields[k] = l.sourceFields[k];
        e.otherFields[k] = l.otherFields[k];
      }
      d.refInt.push_back(e);
    }
  }

  addParam(d, "VERSION", db.versionId);
  addParam(d, "BLOCKSIZE", db.blockSizeKb);
  addParam(d, "SORTORDER", db.sortOrder);
  if (db.hasDataHeader) addParam(d, "CODEPAGE", db.codePage);
  if (!db.sortOrderName.empty()) addParam(d, "SORTNAME", db.sortOrderName);
  return px::Status::success();
}

DescriptorCounts countsOf(const Description& d) {
  DescriptorCounts c;
  const std::size_t sizes[7] = {d.fields.size(), d.indexes.size(), d.security.size(), d.validity.size(),
                                d.refInt.size(), d.optParams.size(), d.optData.size()};
  for (int i = 0; i < 7; ++i) c.group[i] = static_cast<std::uint16_t>(sizes[i]);
  return c;
}

px::Status fillArrays(CRTblDesc& desc, const std::string& cp932Path, const Description& d) {
  if (px::Status s = checkFrame(desc, cp932Path, d); !s.ok()) return s;
  copyOut(d.fields, desc.fieldArray);
  copyOut(d.indexes, desc.indexArray);
  copyOut(d.security, desc.securityArray);
  copyOut(d.validity, desc.validityArray);
  copyOut(d.refInt, desc.refIntArray);
  copyOut(d.optParams, desc.optParamArray);
  copyOut(d.optData, desc.optDataArray);
  return px::Status::success();
}

px::Status matchesDescription(const CRTblDesc& desc, const std::string& cp932Path, const Description& d) {
  if (px::Status s = checkFrame(desc, cp932Path, d); !s.ok()) return s;
  if (px::Status s = sameAs("field descriptors", d.fields, desc.fieldArray); !s.ok()) return s;
  if (px::Status s = sameAs("index descriptors", d.indexes, desc.indexArray); !s.ok()) return s;
  if (px::Status s = sameAs("security descriptors", d.security, desc.securityArray); !s.ok()) return s;
  if (px::Status s = sameAs("validity-check descriptors", d.validity, desc.validityArray); !s.ok()) return s;
  if (px::Status s = sameAs("referential-integrity descriptors", d.refInt, desc.refIntArray); !s.ok()) return s;
  if (px::Status s = sameAs("optional-parameter descriptors", d.optParams, desc.optParamArray); !s.ok()) return s;
  return sameAs("optional-parameter data", d.optData, desc.optDataArray);
}

}  // namespace vell
