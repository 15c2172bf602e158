#include "verifier.h"

#include <algorithm>

#include "paradox/file_io.h"
#include "paradox/index_tree.h"
#include "paradox/secondary_index.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "salvage.h"
#include "paradox/validity_file.h"
#include "descriptor.h"
#include "read_watch.h"
#include "recovery_folder.h"
#include "structure_recovery.h"
#include "verdict.h"

namespace vell {
namespace {

constexpr std::size_t kFindingCap = 10000;

void collect(const std::vector<px::Finding>& from, const std::string& dbName, Verification& out) {
  for (const px::Finding& f : from) {
    const unsigned level = levelOf(f, dbName);
    out.level = std::max(out.level, level);
    out.findings.push_back(LevelledFinding{f, level});
  }
}

// What is left of a file whose header is unusable: nothing (empty or all zero: a wiped table), a
// zeroed header with data after it, or bytes of some other kind of file.
enum class Remains { kNothing, kDataOnly, kOther };
Remains remainsOf(px::FileSystem& fs, const std::string& path) {
  px::FileHead head;
  if (!px::readFileHead(fs, path, head).ok()) return Remains::kOther;
  if (!px::allZeroBytes(head.bytes.data(), std::min<std::size_t>(head.bytes.size(), 0x58))) return Remains::kOther;
  return head.allZero ? Remains::kNothing : Remains::kDataOnly;
}

void checkValidityFile(const TableFiles& table, const std::vector<px::FieldDef>& fields,
                       Verification& out) {
  const Companion* val = table.companion("VAL");
  if (val == nullptr) return;
  std::vector<std::uint8_t> bytes;
  px::FindingValue why;
  px::ValidityFile parsed;
  px::Status read = px::readFile(*table.fileSystem, table.pathOf(val->name), bytes, 16u << 20);
  if (read.ok() && px::parseValidityFile(bytes, fields, parsed, why)) return;
  px::Finding f;
  f.kind = px::FindingKind::kHeaderCounterImplausible;
  f.severity = px::Severity::kDamage;
  f.file = val->name;
  f.expected = px::say(px::Phrase::kReadableValidityFile);
  f.found = read.ok() ? why : px::sayNamed(px::Phrase::kSystemMessage, read.message());
  f.detail = px::say(px::Phrase::kValidityNotCarriedOver);
  collect({f}, table.dbName, out);
}

// A rebuild makes each index anew from what the family says of it. A composite index whose header
// describes no fields of this table (another table's file, say) says nothing a rebuild can use (a
// single-field one still has its name): a table that needs a rebuild then cannot have one.
void checkRebuildCanDescribe(const TableFiles& table, const px::Header& h, Verification& out) {
  Description described;
  const px::Status s = describeTable(table, described, &h);
  const std::string extension = upperAscii(extensionOf(s.where));
  if (s.code != px::Code::kFieldDescriptionsDamaged || table.companion(extension) == nullptr ||
      companionKind(extension) != CompanionKind::kSecondaryData)
    return;
  px::Finding f;
  f.kind = px::FindingKind::kSecondaryIndexUnreadable;
  f.file = s.where;
  f.expected = px::say(px::Phrase::kReadableSecondaryIndex);
  f.found = px::sayNamed(px::Phrase::kSystemMessage, s.what);
  collect({f}, table.dbName, out);
}

// The primary index and the secondary indexes against the data.
void checkIndexes(const TableFiles& table, const px::TableFile& db, Verification& out) {
  px::Findings found(kFindingCap);
  const px::Header& h = db.header();
  if (h.fileType == px::FileType::kKeyedTable) {
    const Companion* pxFile = table.companion("PX");
    if (pxFile == nullptr) {
      found.add(px::FindingKind::kIndexMissing, table.dbName, px::say(px::Phrase::kIndexBesideKeyedTable),
                px::say(px::Phrase::kNothing));
    } else {
      px::TableFile index;
      px::OpenOptions open;
      open.fileSystem = table.fileSystem;
      const px::Status s = px::TableFile::open(table.pathOf(pxFile->name), px::FileKind::kPrimaryIndex, index, open);
      if (!s.ok()) {
        found.add(px::FindingKind::kIndexUnreadable, pxFile->name, px::say(px::Phrase::kReadablePrimaryIndex),
                  px::sayNamed(px::Phrase::kSystemMessage, s.message()));
      } else {
        for (const px::Finding& f : index.findings().list())
          if (f.severity != px::Severity::kNote) found.add(f);
        px::checkIndexTree(index, db, h.keyFields, found);
      }
    }
  }
  for (const px::SecondaryIndexFiles& x : px::findSecondaryIndexes(*table.fileSystem, table.dbPath()))
    px::checkSecondaryIndex(db, x, found);
  // A tree whose data file is gone: the index is damaged, named by the file that is missing.
  for (const Companion& y : table.companions) {
    if (y.kind != CompanionKind::kSecondaryTree) continue;
    const std::string dataExtension = "X" + y.extension.substr(1);
    if (table.companion(dataExtension) == nullptr)
      found.add(px::FindingKind::kSecondaryIndexUnreadable, table.nameFor(dataExtension),
                px::sayNamed(px::Phrase::kDataFileBesideTree, y.name), px::say(px::Phrase::kNothing));
  }
  collect(found.list(), table.dbName, out);
}

// A .DB whose own field list is unusable, read with the fields its other files describe when
// they describe all of them and fit its rows: its header's faults are then what the rebuild
// repairs, writing the header anew, and a note says where the fields came from. Otherwise
// `notRecovered` says what is missing, and db is as it was opened.
px::Status readByFamilyStructure(const TableFiles& table, px::OpenOptions open, CheckedTable& checked,
                                 Verification& out, bool& recovered, std::optional<px::Finding>& notRecovered) {
  recovered = false;
  FamilyStructure family;
  px::FindingValue why;
  if (px::Status s = recoverStructure(table, family, why); !s.ok()) {
    if (s.code != px::Code::kNotRepairable) return s;
    notRecovered = structureNotRecovered(table, why);
    return px::Status::success();
  }
  bool unusable = false;
  std::vector<px::Finding> header;
  if (px::Status s = ownFieldsUnusable(*table.fileSystem, table.dbPath(), unusable, &header); !s.ok()) return s;
  for (const px::Finding& f : header) {
    const unsigned level = levelOf(f, table.dbName);
    out.findings.push_back(LevelledFinding{f, level >= kLevelNotAutomatic ? kLevelRepairable : level});
    out.level = std::max(out.level, out.findings.back().level);
  }
  open.structure = &family.table;
  if (px::Status s = px::TableFile::open(table.dbPath(), px::FileKind::kTable, checked.db, open); !s.ok()) return s;
  checked.records.add(recoveredStructureNote(table, family));
  recovered = true;
  return px::Status::success();
}

px::Status checkFamily(const TableFiles& table, const CheckSettings& settings, Verification& out,
                       CheckedTable& checked) {
  // One reading of the .DB serves every check: the header and block walk, the indexes against it,
  // and the record pass a rebuild makes (values, keys, blobs).
  px::TableFile& db = checked.db;
  px::OpenOptions open;
  open.fileSystem = table.fileSystem;
  open.maxFindings = kFindingCap;
  open.judgeRows = true;  // the record pass below then reads only blocks that are not sound
  px::Status s = px::TableFile::open(table.dbPath(), px::FileKind::kTable, db, open);
  if (s.code == px::Code::kFileNotFound || s.code == px::Code::kFileUnreadable) return s;
  // A field list that does not make up the record: the table's other files may still describe it
  // (not for a wiped file, nor for one that is no table at all).
  const auto worthRecovering = [&] {
    if (s.ok()) return true;
    const Remains remains = remainsOf(*table.fileSystem, table.dbPath());
    return remains == Remains::kDataOnly || (remains == Remains::kOther && s.code != px::Code::kNotParadox);
  };
  std::optional<px::Finding> notRecovered;
  if (fieldListUnusable(s.ok(), db.findings().list()) && worthRecovering()) {
    bool recovered = false;
    if (px::Status r = readByFamilyStructure(table, open, checked, out, recovered, notRecovered); !r.ok()) return r;
    if (recovered) s = px::Status::success();
  }
  if (!s.ok()) {
    const Remains remains = remainsOf(*table.fileSystem, table.dbPath());
    // A wiped file (empty, or all zero) says nothing at all, not even a version.
    if (remains == Remains::kNothing) {
      px::Finding f;
      f.kind = px::FindingKind::kNotParadox;
      f.file = table.dbName;
      f.expected = px::say(px::Phrase::kParadoxHeader);
      f.found = px::say(px::Phrase::kZeroBytesOnly);
      collect({f}, table.dbName, out);
      out.level = kLevelNothingLeft;
      return px::Status::success();
    }
    collect(db.findings().list(), table.dbName, out);
    bool structural = false;
    for (const LevelledFinding& lf : out.findings) structural = structural || lf.level == kLevelNotAutomatic;
    if (s.code == px::Code::kNotParadox) {
      if (remains == Remains::kOther) return s;
      // A zeroed header before surviving blocks: the data is there, but nothing says what it is.
      out.level = kLevelNotAutomatic;
    } else {
      // Unreadable field descriptions: the blocks may hold data, but no rebuild can read them.
      out.level = structural || s.code == px::Code::kUnsupportedVersion ? kLevelNotAutomatic
                                                                         : kLevelNothingLeft;
    }
    // Where data is left, what the other files lack (a template can give it); where none is, no hint.
    if (notRecovered && out.level == kLevelNotAutomatic) collect({*notRecovered}, table.dbName, out);
    return px::Status::success();
  }
  collect(db.findings().list(), table.dbName, out);
  if (notRecovered) collect({*notRecovered}, table.dbName, out);
  out.fields = db.header().fields;
  out.codePage = db.header().codePage;
  out.records = db.chainRecords();
  checkIndexes(table, db, out);

  px::MemoFile& mb = checked.mb;
  bool& haveMb = checked.haveMb;
  // A memo file beside a table without memo or BLOB fields is none of the table's: its state says
  // nothing about the table, and no rebuild would change it.
  const Companion* m = px::anyBlobField(db.header().fields) ? table.companion("MB") : nullptr;
  if (m != nullptr) {
    // The memo file is there but cannot be read: the table cannot be checked.
    if (px::Status o = px::MemoFile::open(*table.fileSystem, table.pathOf(m->name), db.header().encryptionKey(), mb);
        !o.ok())
      return o;
    haveMb = true;
    collect(mb.findings().list(), table.dbName, out);
  }

  IndexedRows& indexed = checked.indexed;
  if (px::Status e = readIndexedRows(table, db, indexed); !e.ok()) return e;
  px::Findings& records = checked.records;
  SortSpace sort;
  sort.fileSystem = table.fileSystem;
  sort.memoryBytes = settings.sortMemoryBytes;
  if (settings.mayWrite) sort.folder = [&table](std::string& folder) { return ensureVerifyFolder(table, folder); };
  sort.carryRecords = settings.forRebuild;
  sort.keptInOrder = settings.forRebuild || settings.listKept;
  Salvage& salvage = checked.salvage.emplace(db, haveMb ? &mb : nullptr, indexed, std::move(sort));
  if (px::Status sorted = salvage.run(records, settings.progress); !sorted.ok()) {
    checked.salvage.reset();
    return sorted;
  }
  collect(records.list(), table.dbName, out);
  if (salvage.maxAutoIncrement() > db.header().autoInc) {
    px::Finding f;
    f.kind = px::FindingKind::kAutoIncBelowValues;
    f.file = table.dbName;
    f.expected = px::say(px::Phrase::kAtLeast, salvage.maxAutoIncrement());
    f.found = px::number(db.header().autoInc);
    collect({f}, table.dbName, out);
  }
  // The records the table holds are those the salvage finds, not only those its chain reaches.
  out.records = salvage.kept().size() + salvage.setAside().size();
  out.setAside = salvage.setAside().size() + salvage.lost();
  out.lost = salvage.lost();
  if (settings.listKept) {
    out.kept = salvage.kept().runs();
    for (const SetAside& a : salvage.setAside()) out.setAsideAt.push_back(RowRun{a.at.block, a.at.slot, 1});
  }
  if (out.setAside > 0) out.level = std::max(out.level, kLevelLossy);
  if (salvage.nothingRecognisable()) {
    out.level = std::max(out.level, kLevelNothingLeft);
    px::Finding f;
    f.kind = px::FindingKind::kBlockLost;
    f.file = table.dbName;
    f.expected = px::say(px::Phrase::kHeaderRecordCount, db.header().numRecords);
    f.found = px::say(px::Phrase::kNoDataBlock);
    collect({f}, table.dbName, out);
    out.findings.back().level = kLevelNothingLeft;
  }
  checkValidityFile(table, out.fields, out);
  if (out.level >= kLevelRepairable && out.level < kLevelNotAutomatic) checkRebuildCanDescribe(table, db.header(), out);
  return px::Status::success();
}

}  // namespace

px::Status checkTable(const TableFiles& table, const CheckSettings& settings, Verification& out) {
  out = Verification{};
  // A read that failed half-way read zeros: no verdict rests on that, whichever file it was.
  CheckedTable checked;
  const px::Status s =
      readWatched(table, [&](const TableFiles& watched) { return checkFamily(watched, settings, out, checked); });
  if (!s.ok()) out = Verification{};
  return s;
}

px::Status checkWatchedTable(const TableFiles& table, const CheckSettings& settings, Verification& out,
                             CheckedTable& keep) {
  out = Verification{};
  const px::Status s = checkFamily(table, settings, out, keep);
  if (!s.ok()) out = Verification{};
  return s;
}

}  // namespace vell
