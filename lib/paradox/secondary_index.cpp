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
  SortOptions o;
  o.caseInsensitive = caseInsensitive;
  o.descending = descending;
  o.unique = unique;
  return o.byte();
}

SortOptions SortOptions::fromByte(std::uint8_t b) {
  constexpr std::uint8_t kKnown = kSortCaseInsensitive | kSortDescending | kSortUnique;
  SortOptions o;
  o.caseInsensitive = (b & kSortCaseInsensitive) != 0;
  o.descending = (b & kSortDescending) != 0;
  o.unique = (b & kSortUnique) != 0;
  o.otherBits = static_cast<std::uint8_t>(b & ~kKnown);
  return o;
}

std::uint8_t SortOptions::byte() const {
  return static_cast<std::uint8_t>((caseInsensitive ? kSortCaseInsensitive : 0) | (descending ? kSortDescending : 0) |
                                   (unique ? kSortUnique : 0) | otherBits);
}

namespace {
const char* kHex = "0123456789ABCDEF";

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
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
  if (!fileSystem.listFamily(dir, stem, names).ok()) return found;
  for (const std::string& n : names) {
    const auto dot = n.rfind('.');
    if (dot == std::string::npos) continue;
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

namespace {

// Rows of fixed width in one buffer, sorted by their bytes: the order to compare two such sets in.
std::vector<std::uint32_t> sortedOrder(const std::vector<std::uint8_t>& rows, std::uint32_t width) {
  std::vector<std::uint32_t> order(width ? rows.size() / width : 0);
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  const std::uint8_t* base = rows.data();
  std::sort(order.begin(), order.end(), [base, width](std::uint32_t a, std::uint32_t b) {
    return std::memcmp(base + std::size_t{a} * width, base + std::size_t{b} * width, width) < 0;
  });
  return order;
}

// One secondary index against its table, pass by pass: the .X's own damage, its fields against the
// table's, its rows against the table's rows, their order, the stamp, and the .Y over the .X. A pass
// that finds the index cannot be compared further ends the check.
class SecondaryIndexCheck {
 public:
  SecondaryIndexCheck(const TableFile& db, const SecondaryIndexFiles& files, Findings& out)
      : db_(db), dh_(db.header()), files_(files), out_(out), xName_(baseName(files.dataPath)) {}

  void run() {
    if (!openData() || !matchFields()) return;
    checkRowCount();
    if (!compareRows()) return;
    if (!descending_) checkOrder();
    checkStamp();
    checkTree();
  }

 private:
  // A non-maintained index is allowed to lag behind its table: what would be damage is a note.
  Finding& mismatch(FindingKind kind, FindingValue expected, FindingValue found) {
    Finding& f = out_.add(maintained_ ? kind : FindingKind::kIndexStale, xName_, std::move(expected), std::move(found));
    if (!maintained_) f.severity = Severity::kNote;
    return f;
  }

  // Fields of the index row that come after the indexed ones: the primary key and a block hint
  // (maintained), or a record number, block and offset.
  std::size_t referenceFields() const { return maintained_ ? 1u + dh_.keyFields : 3u; }
  std::size_t keyFieldsInRow() const { return maintained_ ? dh_.keyFields : 0u; }

  // The index files are read from where the table was.
  OpenOptions onTablesFileSystem() const {
    OpenOptions options;
    options.fileSystem = &db_.fileSystem();
    return options;
  }

  bool openData() {
    if (Status s = TableFile::open(files_.dataPath, FileKind::kSecondaryData, x_, onTablesFileSystem()); !s.ok()) {
      out_.add(FindingKind::kSecondaryIndexUnreadable, xName_, say(Phrase::kReadableSecondaryIndex),
               sayNamed(Phrase::kSystemMessage, s.message()));
      return false;
    }
    for (const Finding& f : x_.findings().list()) {
      if (f.severity == Severity::kDamage) {
        Finding g = f;
        out_.add(std::move(g));
      }
    }
    maintained_ = isMaintainedIndex(x_.header().fileType);
    descending_ = SortOptions::fromByte(x_.header().indexOptions).descending;
    return true;
  }

  // The .DB field the index's i-th field covers, 1-based (0: none): the field-number list (4.x+),
  // else 0x15 for the first field and the table's field names for the others (3.x keeps them).
  std::uint16_t tableFieldNumber(std::size_t i) {
    const Header& xh = x_.header();
    if (i < xh.fieldNumbers.size()) {
      descending_ = descending_ || (xh.fieldNumbers[i] & 0x8000) != 0;
      return static_cast<std::uint16_t>(xh.fieldNumbers[i] & 0x7FFF);
    }
    if (i == 0) return xh.indexFieldNumber;
    for (std::size_t k = 0; k < dh_.fields.size(); ++k)
      if (!xh.fields[i].name.empty() && dh_.fields[k].name == xh.fields[i].name) return static_cast<std::uint16_t>(k + 1);
    return 0;
  }

  // Each index field is a table field of the same type and size, and a maintained index's row
  // reference is the table's key.
  bool matchFields() {
    const Header& xh = x_.header();
    if (xh.fields.size() <= referenceFields()) {
      out_.add(FindingKind::kSecondaryIndexMismatch, xName_, say(Phrase::kIndexFieldsBeforeRowReference),
               say(Phrase::kFields, static_cast<std::int64_t>(xh.fields.size())));
      return false;
    }
    indexed_ = xh.fields.size() - referenceFields();
    for (std::size_t i = 0; i < indexed_; ++i) {
      const std::uint16_t number = tableFieldNumber(i);
      if (number == 0 || number > dh_.fields.size()) {
        Finding& f = out_.add(FindingKind::kSecondaryIndexMismatch, xName_, say(Phrase::kFieldOfTable),
                              say(Phrase::kFieldNumber, number));
        f.field = static_cast<int>(i);
        return false;
      }
      dbFields_.push_back(number - 1u);
      const FieldDef& a = xh.fields[i];
      const FieldDef& b = dh_.fields[number - 1u];
      if (a.type != b.type || a.sizeByte != b.sizeByte) {
        Finding& f = out_.add(FindingKind::kSecondaryIndexMismatch, xName_,
                              say(Phrase::kTypeOfSize, static_cast<std::uint8_t>(b.type), b.sizeByte),
                              say(Phrase::kTypeOfSize, static_cast<std::uint8_t>(a.type), a.sizeByte));
        f.field = static_cast<int>(i);
        return false;
      }
    }
    for (std::size_t k = 0; k < keyFieldsInRow(); ++k) {
      const FieldDef& a = xh.fields[indexed_ + k];
      const FieldDef& b = dh_.fields[k];
      if (a.type != b.type || a.sizeByte != b.sizeByte) {
        Finding& f = out_.add(FindingKind::kSecondaryIndexMismatch, xName_, say(Phrase::kTableKeyFields),
                              say(Phrase::kOtherKeyFields));
        f.field = static_cast<int>(indexed_ + k);
        return false;
      }
    }
    return true;
  }

  void checkRowCount() {
    if (x_.header().numRecords != dh_.numRecords || x_.chainRecords() != db_.chainRecords())
      mismatch(FindingKind::kSecondaryIndexMismatch,
               say(Phrase::kTableRows, static_cast<std::int64_t>(db_.chainRecords())),
               number(static_cast<std::int64_t>(x_.chainRecords())));
  }

  // One row per table row: the multisets of (index values, primary key) compared, both sides as
  // fixed-width rows in one buffer each (bounded by the files), sorted by bytes. False when the two
  // sides do not even take the same bytes.
  bool compareRows() {
    std::uint32_t keySize = 0;
    for (std::size_t k = 0; k < keyFieldsInRow(); ++k) keySize += db_.layout().slots()[k].size;
    std::uint32_t width = keySize;
    for (std::size_t f : dbFields_) width += db_.layout().slots()[f].size;
    std::uint32_t prefix = 0;
    for (std::size_t i = 0; i < indexed_ + keyFieldsInRow(); ++i) prefix += x_.layout().slots()[i].size;
    if (prefix != width) {
      mismatch(FindingKind::kSecondaryIndexMismatch, say(Phrase::kIndexValueBytes, static_cast<std::int64_t>(width)),
               number(static_cast<std::int64_t>(prefix)));
      return false;
    }
    std::vector<std::uint8_t> fromTable, fromIndex;
    fromTable.reserve(db_.chainRecords() * width);
    db_.forEachRecord([&](const RecordView& r, const RecordPos&) {
      for (std::size_t f : dbFields_) fromTable.insert(fromTable.end(), r.field(f).begin(), r.field(f).end());
      fromTable.insert(fromTable.end(), r.bytes().begin(), r.bytes().begin() + keySize);
      return true;
    });
    fromIndex.reserve(x_.chainRecords() * width);
    x_.forEachRecord([&](const RecordView& r, const RecordPos&) {
      fromIndex.insert(fromIndex.end(), r.bytes().begin(), r.bytes().begin() + width);
      return true;
    });
    const std::vector<std::uint32_t> tableOrder = sortedOrder(fromTable, width);
    const std::vector<std::uint32_t> indexOrder = sortedOrder(fromIndex, width);
    bool same = tableOrder.size() == indexOrder.size();
    for (std::size_t i = 0; same && i < tableOrder.size(); ++i)
      same = std::memcmp(fromTable.data() + std::size_t{tableOrder[i]} * width,
                         fromIndex.data() + std::size_t{indexOrder[i]} * width, width) == 0;
    if (!same)
      mismatch(FindingKind::kSecondaryIndexMismatch, say(Phrase::kTableRowsOneToOne), say(Phrase::kRowsThatDiffer));
    return true;
  }

  // Ascending indexes only: the stored form of descending keys is not known.
  void checkOrder() {
    const Header& xh = x_.header();
    const KeyComparer cmp(x_.layout(), std::min<std::size_t>(xh.keyFields, indexed_ + keyFieldsInRow()), xh.sortOrder,
                          xh.sortOrderName);
    const std::uint8_t* prev = nullptr;
    bool reported = false;
    x_.forEachRecord([&](const RecordView& r, const RecordPos& pos) {
      if (prev && cmp.compare(prev, r.bytes().data()) == KeyOrderResult::kGreater && !reported) {
        Finding& f =
            mismatch(FindingKind::kSecondaryIndexOrder, say(Phrase::kRowsAscending), say(Phrase::kRowBelowPrevious));
        f.block = pos.block;
        f.record = static_cast<std::int64_t>(pos.ordinal);
        reported = true;
      }
      prev = r.bytes().data();
      return true;
    });
  }

  void checkStamp() {
    if (x_.header().changeCount2 == dh_.changeCount2) return;
    Finding& f = out_.add(FindingKind::kSecondaryIndexStamp, xName_, say(Phrase::kTableStamp, dh_.changeCount2),
                          number(x_.header().changeCount2));
    f.offset = 0x2E;
  }

  // The .Y over the .X. A non-maintained index's tree damage is a note too.
  // A tree that is missing or unreadable is damage of the tree, whether or not the index is kept
  // up to date: the data file still defines the index, and a rebuild makes both anew.
  void checkTree() {
    if (files_.treePath.empty()) {
      std::string treeName = xName_;
      treeName[treeName.size() - 3] = treeName[treeName.size() - 3] == 'x' ? 'y' : 'Y';
      out_.add(FindingKind::kSecondaryIndexUnreadable, treeName, sayNamed(Phrase::kTreeFileBeside, xName_),
               say(Phrase::kNothing));
      return;
    }
    TableFile y;
    if (Status s = TableFile::open(files_.treePath, FileKind::kSecondaryTree, y, onTablesFileSystem()); !s.ok()) {
      out_.add(FindingKind::kSecondaryIndexUnreadable, baseName(files_.treePath), say(Phrase::kReadableTreeFile),
               sayNamed(Phrase::kSystemMessage, s.message()));
      return;
    }
    if (maintained_) {
      checkIndexTree(y, x_, x_.header().keyFields, out_);
      return;
    }
    Findings tree(100);
    checkIndexTree(y, x_, x_.header().keyFields, tree);
    for (const Finding& f : tree.list()) {
      Finding g = f;
      if (g.severity == Severity::kDamage) {
        g.detail = say(Phrase::kKindOfFinding, static_cast<std::int64_t>(g.kind));
        g.kind = FindingKind::kIndexStale;
        g.severity = Severity::kNote;
      }
      out_.add(std::move(g));
    }
  }

  const TableFile& db_;
  const Header& dh_;
  const SecondaryIndexFiles& files_;
  Findings& out_;
  const std::string xName_;
  TableFile x_;
  bool maintained_ = false;
  bool descending_ = false;           // by the options byte or any field's descending mark
  std::size_t indexed_ = 0;           // index fields before the row reference
  std::vector<std::size_t> dbFields_;  // the .DB field of each, 0-based
};

}  // namespace

void checkSecondaryIndex(const TableFile& db, const SecondaryIndexFiles& files, Findings& out) {
  SecondaryIndexCheck(db, files, out).run();
}

}  // namespace px
