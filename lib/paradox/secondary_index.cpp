#include "paradox/secondary_index.h"

#include <algorithm>
#include <cstring>

#include "paradox/file_io.h"
#include "paradox/index_tree.h"
#include "paradox/key_compare.h"

namespace px {

bool IndexSpec::usesGroupName() const {
  return composite || fields.size() != 1 || !name.empty() || caseInsensitive || descending || unique;
}

std::uint8_t IndexSpec::optionsByte() const {
  std::uint8_t b = 0;
  if (caseInsensitive) b |= 0x01;
  if (descending) b |= 0x10;
  if (unique) b |= 0x20;
  return b;
}

namespace {
const char* kHex = "0123456789ABCDEF";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}
}  // namespace

std::string secondaryDataExtension(const IndexSpec& indexSpec, unsigned groupNumber) {
  if (indexSpec.usesGroupName()) return std::string("XG") + kHex[groupNumber & 15];
  const unsigned n = indexSpec.fields.empty() ? 0u : indexSpec.fields[0] + 1u;
  return std::string("X") + kHex[(n >> 4) & 15] + kHex[n & 15];
}

std::string secondaryTreeExtension(const IndexSpec& indexSpec, unsigned groupNumber) {
  std::string e = secondaryDataExtension(indexSpec, groupNumber);
  e[0] = 'Y';
  return e;
}

std::vector<SecondaryIndexFiles> findSecondaryIndexes(FileSystem& fileSystem, const std::string& dbPath) {
  std::vector<SecondaryIndexFiles> found;
  const std::string dir = parentDirectory(dbPath);
  std::string stem = baseName(dbPath);
  if (const auto dot = stem.rfind('.'); dot != std::string::npos) stem.resize(dot);
  std::vector<std::string> names;
  if (!fileSystem.listDirectory(dir, names).ok()) return found;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const auto dot = n.rfind('.');
    if (dot == std::string::npos || !sameNoCase(std::string_view(n).substr(0, dot), stem)) continue;
    const std::string ext = n.substr(dot + 1);
    const bool single = ext.size() == 3 && upper(ext[0]) == 'X' && isHex(ext[1]) && isHex(ext[2]) && upper(ext[1]) != 'G';
    const bool group = ext.size() == 3 && upper(ext[0]) == 'X' && upper(ext[1]) == 'G' && isHex(ext[2]);
    if (!single && !group) continue;
    SecondaryIndexFiles f;
    f.dataPath = dir + "/" + n;
    std::string treeExt = ext;
    treeExt[0] = ext[0] == 'x' ? 'y' : 'Y';
    if (auto tree = findCompanion(fileSystem, dbPath, treeExt)) f.treePath = *tree;
    found.push_back(std::move(f));
  }
  return found;
}

void checkSecondaryIndex(const TableFile& db, const SecondaryIndexFiles& files, Findings& out) {
  TableFile x;
  const std::string xName = baseName(files.dataPath);
  OpenOptions sameFileSystem;
  sameFileSystem.fileSystem = &db.fileSystem();
  Status s = TableFile::open(files.dataPath, FileKind::kSecondaryData, x, sameFileSystem);
  if (!s.ok()) {
    out.add(FindingKind::kSecondaryIndexUnreadable, xName, "a readable secondary index", s.message());
    return;
  }
  for (const Finding& f : x.findings().list()) {
    if (f.severity == Severity::kDamage) {
      Finding g = f;
      out.add(std::move(g));
    }
  }
  const Header& xh = x.header();
  const Header& dh = db.header();
  const bool maintained = isMaintainedIndex(xh.fileType);
  const std::size_t trailing = maintained ? 1u + dh.keyFields : 3u;
  if (xh.fields.size() <= trailing) {
    out.add(FindingKind::kSecondaryIndexMismatch, xName, "index fields before the row reference",
            std::to_string(xh.fields.size()) + " fields");
    return;
  }
  const std::size_t m = xh.fields.size() - trailing;
  // The .DB fields the index covers: the field-number list (4.x+), else 0x15 for one field.
  std::vector<std::size_t> dbFields;
  bool descending = (xh.indexOptions & 0x10) != 0;
  for (std::size_t i = 0; i < m; ++i) {
    std::uint16_t number = 0;
    if (i < xh.fieldNumbers.size()) {
      number = static_cast<std::uint16_t>(xh.fieldNumbers[i] & 0x7FFF);
      descending = descending || (xh.fieldNumbers[i] & 0x8000) != 0;
    } else if (i == 0) {
      number = xh.indexFieldNumber;
    } else {
      // No field-number list (3.x): the .X keeps the table's field names.
      for (std::size_t k = 0; k < dh.fields.size() && number == 0; ++k)
        if (!xh.fields[i].name.empty() && dh.fields[k].name == xh.fields[i].name) number = static_cast<std::uint16_t>(k + 1);
    }
    if (number == 0 || number > dh.fields.size()) {
      Finding& f = out.add(FindingKind::kSecondaryIndexMismatch, xName, "a field of the table", "field number " + std::to_string(number));
      f.field = static_cast<int>(i);
      return;
    }
    dbFields.push_back(number - 1u);
    const FieldDef& a = xh.fields[i];
    const FieldDef& b = dh.fields[number - 1u];
    if (a.type != b.type || a.sizeByte != b.sizeByte) {
      Finding& f = out.add(FindingKind::kSecondaryIndexMismatch, xName,
                           std::string(typeName(b.type)) + " of size " + std::to_string(b.sizeByte),
                           std::string(typeName(a.type)) + " of size " + std::to_string(a.sizeByte));
      f.field = static_cast<int>(i);
      return;
    }
  }
  if (maintained) {
    for (std::size_t k = 0; k < dh.keyFields; ++k) {
      const FieldDef& a = xh.fields[m + k];
      const FieldDef& b = dh.fields[k];
      if (a.type != b.type || a.sizeByte != b.sizeByte) {
        Finding& f = out.add(FindingKind::kSecondaryIndexMismatch, xName, "the table's key fields", "other key fields");
        f.field = static_cast<int>(m + k);
        return;
      }
    }
  }
  auto mismatch = [&](FindingKind kind, std::string expected, std::string found) -> Finding& {
    Finding& f = out.add(maintained ? kind : FindingKind::kIndexStale, xName, std::move(expected), std::move(found));
    if (!maintained) f.severity = Severity::kNote;
    return f;
  };
  if (xh.numRecords != dh.numRecords || x.chainRecords() != db.chainRecords())
    mismatch(FindingKind::kSecondaryIndexMismatch, std::to_string(db.chainRecords()) + " rows (the table's)",
             std::to_string(x.chainRecords()));

  // ---- one row per table row: compare the multisets of (index values, primary key) ----
  // Both sides as fixed-width rows in one buffer each (bounded by the files), sorted by bytes.
  std::uint32_t keySize = 0;
  for (std::size_t k = 0; k < dh.keyFields; ++k) keySize += db.layout().slots()[k].size;
  std::uint32_t width = maintained ? keySize : 0;
  for (std::size_t f : dbFields) width += db.layout().slots()[f].size;
  std::uint32_t prefix = 0;
  for (std::size_t i = 0; i < m + (maintained ? dh.keyFields : 0u); ++i) prefix += x.layout().slots()[i].size;
  if (prefix != width) {
    mismatch(FindingKind::kSecondaryIndexMismatch, std::to_string(width) + " bytes of index values and key",
             std::to_string(prefix));
    return;
  }
  std::vector<std::uint8_t> fromTable, fromIndex;
  fromTable.reserve(db.chainRecords() * width);
  db.forEachRecord([&](const RecordView& r, const RecordPos&) {
    for (std::size_t f : dbFields) fromTable.insert(fromTable.end(), r.field(f).begin(), r.field(f).end());
    if (maintained) fromTable.insert(fromTable.end(), r.bytes().begin(), r.bytes().begin() + keySize);
    return true;
  });
  fromIndex.reserve(x.chainRecords() * width);
  x.forEachRecord([&](const RecordView& r, const RecordPos&) {
    fromIndex.insert(fromIndex.end(), r.bytes().begin(), r.bytes().begin() + width);
    return true;
  });
  auto sortedOrder = [width](const std::vector<std::uint8_t>& rows) {
    std::vector<std::uint32_t> order(width ? rows.size() / width : 0);
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    const std::uint8_t* base = rows.data();
    std::sort(order.begin(), order.end(), [base, width](std::uint32_t a, std::uint32_t b) {
      return std::memcmp(base + std::size_t{a} * width, base + std::size_t{b} * width, width) < 0;
    });
    return order;
  };
  const std::vector<std::uint32_t> tableOrder = sortedOrder(fromTable), indexOrder = sortedOrder(fromIndex);
  bool same = tableOrder.size() == indexOrder.size();
  for (std::size_t i = 0; same && i < tableOrder.size(); ++i)
    same = std::memcmp(fromTable.data() + std::size_t{tableOrder[i]} * width,
                       fromIndex.data() + std::size_t{indexOrder[i]} * width, width) == 0;
  if (!same) mismatch(FindingKind::kSecondaryIndexMismatch, "the table's rows, one to one", "rows that differ");

  // ---- order (ascending indexes only: the stored form of descending keys is not known) ----
  if (!descending) {
    const KeyComparer cmp(x.layout(), std::min<std::size_t>(xh.keyFields, m + (maintained ? dh.keyFields : 0u)),
                          xh.sortOrder, xh.sortOrderName);
    const std::uint8_t* prev = nullptr;
    bool reported = false;
    x.forEachRecord([&](const RecordView& r, const RecordPos& pos) {
      if (prev && cmp.compare(prev, r.bytes().data()) == KeyOrderResult::kGreater && !reported) {
        Finding& f = mismatch(FindingKind::kSecondaryIndexOrder, "rows in ascending key order", "a row below the one before");
        f.block = pos.block;
        f.record = static_cast<std::int64_t>(pos.ordinal);
        reported = true;
      }
      prev = r.bytes().data();
      return true;
    });
  }
  if (xh.changeCount2 != dh.changeCount2) {
    Finding& f = out.add(FindingKind::kSecondaryIndexStamp, xName, std::to_string(dh.changeCount2) + " (the table's 0x2E)",
                         std::to_string(xh.changeCount2));
    f.offset = 0x2E;
  }

  // ---- the tree over the .X ----
  if (files.treePath.empty()) {
    mismatch(FindingKind::kSecondaryIndexUnreadable, "a tree file beside " + xName, "none");
    return;
  }
  TableFile y;
  s = TableFile::open(files.treePath, FileKind::kSecondaryTree, y, sameFileSystem);
  if (!s.ok()) {
    mismatch(FindingKind::kSecondaryIndexUnreadable, "a readable tree file", s.message());
    return;
  }
  if (maintained) {
    checkIndexTree(y, x, xh.keyFields, out);
  } else {
    Findings tree(100);
    checkIndexTree(y, x, xh.keyFields, tree);
    for (const Finding& f : tree.list()) {
      Finding g = f;
      if (g.severity == Severity::kDamage) {
        g.detail = std::string(kindName(g.kind)) + (g.detail.empty() ? "" : "; " + g.detail);
        g.kind = FindingKind::kIndexStale;
        g.severity = Severity::kNote;
      }
      out.add(std::move(g));
    }
  }
}

}  // namespace px
