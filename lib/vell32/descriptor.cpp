/*
 * Builds a Description of a table for a rebuild from its header and companion files. describeTable
 * reads or takes the .DB header and derives the record layout. It then fills in the fields, the
 * primary index when the table is keyed, each secondary data file, and each secondary whose tree
 * survives without its data file. Protection, the .VAL contents and storage options come last;
 * this order keeps the primary index first in the list. The first failing step's status is
 * returned, and structure that cannot be described is reported with kFieldDescriptionsDamaged.
 */
#include "descriptor.h"

#include "paradox/file_io.h"
#include "paradox/header.h"
#include "paradox/record.h"
#include "paradox/secondary_index.h"
#include "paradox/table_file.h"
#include "paradox/validity_file.h"
#include "verdict.h"

namespace vell {
namespace {

px::Status cannotDescribe(const std::string& where, const std::string& what) {
  return px::Status::failure(px::Code::kFieldDescriptionsDamaged, where,
                             "the table's structure cannot be described: " + what);
}

// Reads a header and refuses one whose structure description is damaged.
px::Status readHeader(px::FileSystem& fs, const std::string& path, px::FileKind kind, px::Header& out) {
  px::FileHead head;
  if (px::Status s = px::readFileHead(fs, path, head); !s.ok()) return s;
  px::Findings findings(64);
  const std::string name = px::baseName(path);
  std::optional<px::Header> h = px::parseHeader(head, kind, name, &findings);
  // A finding at or above kLevelNotAutomatic refuses the header even when parseHeader returned
  // one; the file name is passed to levelOf only for the table itself.
  for (const px::Finding& f : findings.list())
    if (levelOf(f, kind == px::FileKind::kTable ? name : std::string()) >= kLevelNotAutomatic)
      return cannotDescribe(name, f.message());
  if (!h) return cannotDescribe(name, "its header cannot be read");
  out = std::move(*h);
  return px::Status::success();
}

// The block size byte of an index file's header; nullopt when it cannot be read.
std::optional<std::uint8_t> blockSizeByteOf(px::FileSystem& fs, const std::string& path) {
  px::FileHead head;
  // Byte 5 of an index file's head is taken as its block size; a head of 5 bytes or fewer gives
  // nullopt.
  if (!px::readFileHead(fs, path, head).ok() || head.bytes.size() <= 5) return std::nullopt;
  return head.bytes[5];
}

// The .DB position of a field id (ids survive restructures; fresh tables number 1, 2, 3 ...).
int positionOfFieldId(const px::Header& db, unsigned id) {
  for (std::size_t i = 0; i < db.fieldNumbers.size(); ++i)
    if (db.fieldNumbers[i] == id) return static_cast<int>(i);
  // With no matching id, the id is taken as a 1-based position: id 3 with 5 fields gives 2, while
  // id 0 or 6 gives -1.
  return id >= 1 && id <= db.fields.size() ? static_cast<int>(id - 1) : -1;
}

void describeFields(const px::Header& db, const px::RecordLayout& layout, Description& d) {
  for (std::size_t i = 0; i < db.fields.size(); ++i) {
    FieldDescription f;
    f.def = db.fields[i];
    // Without a list of ids, a field's id is its 1-based position.
    f.id = i < db.fieldNumbers.size() ? db.fieldNumbers[i] : static_cast<std::uint16_t>(i + 1);
    f.storedSize = layout.slots()[i].size;
    f.offset = layout.slots()[i].offset;
    f.key = i < db.keyFields;
    d.fields.push_back(std::move(f));
  }
}

void describePrimary(const TableFiles& t, const px::Header& db, Description& d) {
  IndexDescription e;
  e.kind = IndexKind::kPrimary;
  // The primary key is the leading keyFields fields, all ascending.
  for (std::uint16_t k = 0; k < db.keyFields; ++k) e.fields.push_back(IndexField{k, false});
  const Companion* px = t.companion("PX");
  e.present = px != nullptr;
  e.dataBlockKb = db.blockSizeKb;
  if (px != nullptr)
    if (const std::optional<std::uint8_t> kb = blockSizeByteOf(*t.fileSystem, t.pathOf(px->name)); kb && *kb != 0) e.dataBlockKb = *kb;
  // The extension is the .PX file name's text after the last dot, uppercased.
  e.extension = px != nullptr ? upperAscii(px->name.substr(px->name.rfind('.') + 1)) : "PX";
  d.indexes.push_back(std::move(e));
}

px::Status describeSecondary(const TableFiles& t, const Companion& x, const px::Header& db, Description& d) {
  // A 'G' as the extension's second character marks a composite index, as in "XG0".
  const bool group = x.extension[1] == 'G';
  IndexDescription e;
  e.kind = group ? IndexKind::kComposite : IndexKind::kSingleField;
  e.extension = x.extension;
  // A single-field index names its field in its extension: where its header cannot be read, or
  // describes no field of this table (another table's file, say), it is rebuilt from that alone.
  const auto byItsName = [&](const px::Status& why) {
    if (group) return why;
    // The hex digits after the first character are the 1-based field number: "X0A" gives 10, which
    // is position 9.
    const unsigned field = static_cast<unsigned>(std::stoul(x.extension.substr(1), nullptr, 16));
    if (field < 1 || field > db.fields.size()) return why;
    IndexDescription named;
    named.kind = e.kind;
    named.extension = e.extension;
    // A rebuilt single-field index is maintained only when the table is keyed.
    named.maintained = db.keyed();
    named.fields.push_back(IndexField{static_cast<std::uint16_t>(field - 1), false});
    named.dataBlockKb = db.blockSizeKb;
    d.indexes.push_back(std::move(named));
    return px::Status::success();
  };
  px::Header h;
  if (px::Status s = readHeader(*t.fileSystem, t.pathOf(x.name), px::FileKind::kSecondaryData, h); !s.ok())
    return byItsName(s);
  e.maintained = px::isMaintainedIndex(h.fileType);
  // Row: index fields, then the primary key and a block hint (maintained), or a record number,
  // block and offset (not maintained).
  const std::size_t hints = e.maintained ? std::size_t{db.keyFields} + 1 : 3;
  // A 6-field composite row with 3 trailing fields gives m = 3; a single-field index always has m
  // = 1.
  const std::size_t m = group ? (h.fields.size() > hints ? h.fields.size() - hints : 0) : 1;
  // 3.x keeps no list of field numbers: a single-field index says its field at 0x15, and in its
  // extension.
  const bool numbered = m <= h.fieldNumbers.size();
  if (m == 0 || m > 64 || (!numbered && m != 1))
    return byItsName(cannotDescribe(x.name, "the index's fields cannot be told (" + std::to_string(h.fields.size()) +
                                                " fields in the index row)"));
  // The header's own field number is preferred; when it is zero, the extension supplies the
  // number.
  const unsigned singleField = h.indexFieldNumber != 0
                                   ? h.indexFieldNumber
                                   : static_cast<unsigned>(std::stoul(x.extension.substr(1), nullptr, 16));
  e.options = px::SortOptions::fromByte(h.indexOptions);
  for (std::size_t j = 0; j < m; ++j) {
    const unsigned raw = numbered ? h.fieldNumbers[j] : singleField;
    // The low 15 bits are the field id, and the high bit marks the field descending.
    const int pos = positionOfFieldId(db, raw & 0x7FFF);
    // Each index field must match the type and size of the table field it names, or the file is
    // taken to belong elsewhere.
    if (pos < 0 || h.fields[j].type != db.fields[static_cast<std::size_t>(pos)].type ||
        h.fields[j].size() != db.fields[static_cast<std::size_t>(pos)].size())
      return byItsName(cannotDescribe(x.name, "index field " + std::to_string(j + 1) + " is no field of the table"));
    e.fields.push_back(IndexField{static_cast<std::uint16_t>(pos), (raw & 0x8000) != 0});
  }
  e.dataBlockKb = h.blockSizeKb;
  // The tree file's extension is "Y" plus the rest of the data file's extension.
  if (const Companion* y = t.companion("Y" + x.extension.substr(1)))
    e.treeBlockKb = blockSizeByteOf(*t.fileSystem, t.pathOf(y->name)).value_or(0);
  e.name = h.indexName;
  d.indexes.push_back(std::move(e));
  return px::Status::success();
}

px::Status describeValidity(const TableFiles& t, const px::Header& db, Description& d) {
  const Companion* val = t.companion("VAL");
  if (val == nullptr) return px::Status::success();
  std::vector<std::uint8_t> bytes;
  if (px::Status s = px::readFile(*t.fileSystem, t.pathOf(val->name), bytes, 16u << 20); !s.ok()) return s;
  px::ValidityFile v;
  px::FindingValue why;
  // The .VAL is parsed against the table's own fields, since each entry's value sizes come from
  // them.
  if (!px::parseValidityFile(bytes, db.fields, v, why))
    return cannotDescribe(val->name, px::render(why, px::englishWords()));
  d.validity = std::move(v.checks);
  d.refInt = std::move(v.links);
  return px::Status::success();
}

StorageOptions storageOf(const px::Header& db) {
  StorageOptions o;
  o.versionId = db.versionId;
  o.blockSizeKb = db.blockSizeKb;
  o.sortOrder = db.sortOrder;
  if (db.hasDataHeader) o.codePage = db.codePage;
  o.sortOrderName = db.sortOrderName;
  return o;
}

}  // namespace

px::Status describeTable(const TableFiles& t, Description& d, const px::Header* structure) {
  d = Description{};
  px::Header db;
  // A header supplied by the caller skips both the read and its findings check.
  if (structure != nullptr) db = *structure;
  else if (px::Status s = readHeader(*t.fileSystem, t.dbPath(), px::FileKind::kTable, db); !s.ok()) return s;
  const px::RecordLayout layout(db);
  // The layout must account for every field, because describeFields indexes its slots by field
  // position.
  if (!layout.valid() || layout.fieldCount() != db.fields.size())
    return cannotDescribe(t.dbName, "its field list does not give a record layout");
  describeFields(db, layout, d);
  if (db.keyed()) describePrimary(t, db, d);
  for (const Companion& c : t.companions)
    if (c.kind == CompanionKind::kSecondaryData)
      if (px::Status s = describeSecondary(t, c, db, d); !s.ok()) return s;
  // A tree whose data file is gone still says an index was there: a single-field one names its
  // field in the extension, a composite one nowhere.
  for (const Companion& c : t.companions) {
    if (c.kind != CompanionKind::kSecondaryTree) continue;
    // "Y05" gives "X05".
    const std::string dataExtension = "X" + c.extension.substr(1);
    if (t.companion(dataExtension) != nullptr) continue;
    if (dataExtension[1] == 'G')
      return cannotDescribe(c.name, "its data file is missing, and a tree does not say which fields it covers");
    // A companion named for the missing data file is passed on, so describeSecondary falls back to
    // the extension when that header cannot be read.
    if (px::Status s = describeSecondary(t, Companion{CompanionKind::kSecondaryData, dataExtension, t.nameFor(dataExtension)}, db, d);
        !s.ok())
      return s;
  }
  // Only the count of auxiliary passwords is kept.
  if (db.encrypted()) d.protection = Protection{db.auxPasswords};
  if (px::Status s = describeValidity(t, db, d); !s.ok()) return s;
  d.storage = storageOf(db);
  return px::Status::success();
}

}  // namespace vell
