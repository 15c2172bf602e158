#include "rebuilder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <tuple>
#include <set>

#include "paradox/file_io.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "paradox/table_writer.h"
#include "recovery_folder.h"
#include "salvage.h"
#include "swap_journal.h"
#include "verdict.h"

namespace vell {
namespace {


std::string_view asText(const std::vector<std::uint8_t>& v) {
  return {reinterpret_cast<const char*>(v.data()), v.size()};
}

// Sets each blob field of `record` (whose raw bytes are already in `rb`) to its whole value, so
// the writer stores it in the new .MB. Values that cannot be read in full keep what can be read
// (at least the leader): for records set aside, that is all there is.
void carryBlobs(const px::RecordView& record, const px::MemoFile* mb, px::RecordBuilder& rb,
                std::vector<std::uint8_t>& scratch) {
  const std::vector<px::FieldSlot>& slots = record.layout().slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!px::isBlobType(slots[i].type)) continue;
    const px::BlobRef blob = record.blob(i);
    if (blob.descriptor.blank()) continue;
    if (blob.inRecord()) {
      rb.setText(i, std::string_view(reinterpret_cast<const char*>(blob.leader.data()),
                                     blob.descriptor.length));
      continue;
    }
    px::MemoFile::fetch(mb, record.field(i), scratch, nullptr, px::Finding{});
    rb.setText(i, asText(scratch));
  }
}

px::Status writeSetAside(px::FileSystem& fs, const std::string& path, const std::string& name, const px::TableFile& db,
                         const px::MemoFile* mb, const Salvage& salvage, Fate fate,
                         std::uint64_t& written) {
  written = 0;
  px::TableStructure s = px::TableStructure::fromHeader(db.header());
  // Set-aside records break the key or hold odd values: their table has no key to break.
  s.keyFields = 0;
  s.secondaryIndexes.clear();
  s.tableName = name;
  px::WriterOptions options;
  options.fileSystem = &fs;
  options.keyOrder = px::KeyOrder::kAsGiven;
  options.encryptionKey = db.header().encryptionKey();  // protected like the table they came from
  options.sync = true;
  std::unique_ptr<px::TableWriter> w;
  if (px::Status st = px::TableWriter::create(path, s, options, w); !st.ok()) return st;
  px::RecordBuilder rb(s.fields);
  std::vector<std::uint8_t> scratch;
  for (const SetAside& a : salvage.setAside()) {
    if (a.fate != fate) continue;
    const px::RecordView record = a.bytes.empty() ? db.record(a.at.block, a.at.slot)
                                                  : px::RecordView(a.bytes.data(), &db.layout());
    rb.clear();
    rb.setRecordBytes(record.bytes());
    carryBlobs(record, mb, rb, scratch);
    if (px::Status st = w->add(rb); !st.ok()) {
      w->abandon();
      return st;
    }
    ++written;
  }
  if (px::Status st = w->finish(); !st.ok()) {
    w->abandon();
    return st;
  }
  return px::Status::success();
}

// The header bytes of a companion to start from. A header too damaged to parse gives none (the
// writer then makes a fresh one); a file that cannot be read stops the rebuild, so that a passing
// I/O fault never costs the stamps of the original.
px::Status rawHeaderOf(px::FileSystem& fs, const std::string& path, px::FileKind kind,
                       std::vector<std::uint8_t>& out) {
  out.clear();
  px::FileHead head;
  if (px::Status s = px::readFileHead(fs, path, head); !s.ok()) return s;
  if (const std::optional<px::Header> h = px::parseHeader(head, kind, px::baseName(path), nullptr))
    out.assign(head.bytes.begin(), head.bytes.begin() + std::min<std::size_t>(head.bytes.size(), h->headerSize));
  return px::Status::success();
}

// What the writer makes of a secondary index. A single-field index is case-sensitive whatever
// its options say: a case-insensitive one would need a group name.
px::IndexSpec indexSpecOf(const IndexDescription& e) {
  px::IndexSpec indexSpec;
  for (const IndexField& f : e.fields) indexSpec.fields.push_back(f.position);
  indexSpec.name = e.name;
  indexSpec.composite = e.kind == IndexKind::kComposite;
  indexSpec.descending = e.options.descending;
  indexSpec.unique = e.options.unique;
  indexSpec.caseInsensitive = e.kind == IndexKind::kComposite && e.options.caseInsensitive;
  return indexSpec;
}

}  // namespace

Rebuild::Rebuild(const TableFiles& table, const Description& description, const RebuildNames& names,
                 const RebuildRequest& request, RebuildReport& report, const StructureSource* structure)
    : watch_(*table.fileSystem), table_(table), fs_(watch_), description_(description), names_(names),
      progress_(request.progress), cancel_(request.cancel), sortMemoryBytes_(request.sortMemoryBytes), report_(report),
      structure_(structure) {
  table_.fileSystem = &watch_;
}

px::Status Rebuild::run() {
  read();
  stopIfCancelled();
  makeFolder();
  stopIfCancelled();
  writeFilesAndBackUp();
  decide();
  swap();
  reportKept();
  return error_;
}

// The rebuilt table, the set-aside tables, the plan of the swap and the backup: each step after a
// failure or a cancellation does nothing.
void Rebuild::writeFilesAndBackUp() {
  writeRebuiltTable();
  stopIfCancelled();
  writeSetAsideTables();
  stopIfCancelled();
  planSwap();
  checkSwapRights();
  backUp();
  stopIfCancelled();
}

void Rebuild::stagePrepare() {
  // The table was read by check(): no records are sorted through runs in a folder whose journal
  // would not last yet.
  if (!checked_)
    return fail(px::Status::failure(px::Code::kRebuildFailed, table_.dbName, "a rebuild in a batch is checked first"));
  batched_ = true;
  read();
  stopIfCancelled();
  makeFolder();
}

void Rebuild::stageFiles() {
  if (!error_.ok()) return;
  stopIfCancelled();
  writeFilesAndBackUp();
  if (!error_.ok()) return;
  if (watch_.failed()) return fail(watch_.firstFailure());  // the backup copies read the table too
  // Written now, into the empty mark, it lasts with the rebuilt files; it decides nothing until it
  // is in place.
  journal_.state = JournalState::kSwap;
  if (px::Status s = fillJournalMark(fs_, folder_, journal_); !s.ok()) return fail(s);
  // What is left to do needs none of the reading: a batch holds many tables at once.
  noteKept();
  writer_.reset();
  mb_ = nullptr;
  read_.reset();
}

// The journal in place says "swap"; the batch counts it as decided once that lasts (swapStaged).
// In a journal folder without a journal in place, the "swap" written beside it decides nothing.
void Rebuild::decideStaged() {
  if (!error_.ok()) return;
  if (px::Status s = placeJournal(fs_, folder_); !s.ok()) return fail(s);
}

void Rebuild::swapStaged(px::FileSystem& lasting) {
  if (!error_.ok()) return;
  decided_ = true;
  px::Status s = moveRebuiltFiles(table_, folder_, journal_);
  if (s.ok()) s = removeReplacedFiles(table_, journal_);
  if (!s.ok()) return undoStaged(lasting, s);
}

void Rebuild::undoStaged(px::FileSystem& lasting, const px::Status& refusal) {
  if (!error_.ok() || !decided_) return;
  TableFiles undoing = table_;
  undoing.fileSystem = &lasting;
  error_ = undoRefusedSwap(undoing, folder_, journal_, refusal);
  if (!lasting.directoryExists(folder_)) {  // undone: the attempt and its backup are gone
    report_.folder.clear();
    report_.backupFiles.clear();
  }
}

void Rebuild::finishStaged(px::FileSystem& lasting) {
  if (!error_.ok()) return;
  // A "done" that does not last leaves the "swap" before it, which the next call finishes again;
  // one that cannot be written is a refused step, as for a single table.
  if (px::Status s = markJournalDone(fs_, folder_, journal_); !s.ok()) return undoStaged(lasting, s);
  reportKept();
}

void Rebuild::abandon(const px::Status& why) {
  if (error_.ok() && !decided_) fail(why);
}

void Rebuild::fail(const px::Status& s) {
  error_ = watch_.failed() ? watch_.firstFailure() : s;
  if (folder_.empty() || decided_) return;
  // The original files were never touched: what the attempt wrote goes (or, interrupted, is
  // left with its journal for the next call to remove).
  removeAttempt(fs_, folder_);
  report_.folder.clear();
}

// Between phases before the decision, stopping costs only what was written, which fail() removes.
bool Rebuild::cancelled() const { return !decided_ && cancel_ != nullptr && cancel_->load(); }

px::Status Rebuild::cancellation() const {
  return px::Status::failure(px::Code::kRebuildFailed, table_.dbName,
                             "cancelled: the rebuild stopped before its swap, and what it wrote was removed; "
                             "the original table is as it was");
}

void Rebuild::stopIfCancelled() {
  if (error_.ok() && cancelled()) fail(cancellation());
}

px::Status Rebuild::check(const CheckSettings& settings, Verification& out) {
  CheckSettings rebuilding = settings;
  rebuilding.forRebuild = true;
  const px::Status s = checkWatchedTable(table_, rebuilding, out, *read_);
  if (watch_.failed()) {
    out = Verification{};
    return watch_.firstFailure();
  }
  if (!s.ok()) return s;
  checked_ = salvage_.has_value();
  if (read_->haveMb) mb_ = &mbFile_;
  return s;
}

void Rebuild::read() {
  if (!error_.ok()) return;
  if (!checked_) readAndSalvage();
  if (!error_.ok()) return;
  if (salvage_->nothingRecognisable())
    return fail(px::Status::failure(px::Code::kNotRepairable, table_.dbName,
                                    "not one block is recognisable as a data block: nothing is left to rebuild"));
}

void Rebuild::readAndSalvage() {
  px::OpenOptions judged;
  judged.fileSystem = &fs_;
  judged.judgeRows = true;
  judged.structure = structure_ != nullptr ? &structure_->table : nullptr;
  if (px::Status s = px::TableFile::open(table_.dbPath(), px::FileKind::kTable, db_, judged); !s.ok()) return fail(s);
  if (structure_ != nullptr) findings_.add(structure_->note);  // the caller found that it fits (checkStructureFits)
  // A memo file beside a table without memo or BLOB fields is none of the table's: left alone.
  const Companion* m = px::anyBlobField(db_.header().fields) ? table_.companion("MB") : nullptr;
  if (m != nullptr) {
    // A memo file that is there but cannot be read is an I/O fault, not damage: no rebuild then.
    if (px::Status s = px::MemoFile::open(fs_, table_.pathOf(m->name), db_.header().encryptionKey(), mbFile_); !s.ok())
      return fail(s);
    mb_ = &mbFile_;
  }
  if (px::Status s = readIndexedRows(table_, db_, indexed_); !s.ok()) return fail(s);
  SortSpace sort;
  sort.fileSystem = &fs_;
  sort.memoryBytes = sortMemoryBytes_;
  // Records that must be put back in key order and do not fit memory are sorted in the rebuild's
  // own folder, made for them now.
  sort.folder = [this](std::string& folder) {
    makeFolder();
    folder = folder_;
    return error_;
  };
  sort.carryRecords = true;
  salvage_.emplace(db_, mb_, indexed_, std::move(sort));
  const px::Status salvaged = salvage_->run(findings_, progress_);
  if (watch_.failed()) return fail(watch_.firstFailure());
  if (!salvaged.ok()) return fail(salvaged);
}

void Rebuild::makeFolder() {
  if (!error_.ok() || !folder_.empty()) return;
  std::string folder;
  if (px::Status s = createRebuildFolder(table_, folder); !s.ok()) return fail(s);
  folder_ = folder;
  report_.folder = folder;
  journal_.state = JournalState::kPrepare;
  journal_.table = table_.dbName;
  journal_.backup = names_.backup;
  // In a batch the folder is marked as an attempt by an empty file under the journal's temporary
  // name, which the "swap" journal fills later: an empty file is cheap to fill or drop, one whose
  // bytes have lasted is not (see markJournalDone). Nothing is in place until the decision.
  if (batched_) {
    if (px::Status s = px::writeFile(fs_, folder_ + "/" + kNextJournalName, {}, px::CreateMode::kNew, false); !s.ok())
      return fail(s);
    return;
  }
  if (px::Status s = writeJournal(fs_, folder_, journal_); !s.ok()) return fail(s);
}

// The writer starts from every original header it can: the .DB's, the .PX's, the .MB's, and
// those of secondary indexes of the kind the writer makes.
px::Status Rebuild::writerOptions(px::WriterOptions& options) const {
  const px::Header& h = db_.header();
  options.fileSystem = &fs_;
  options.keyOrder = salvage_->keyOrderChecked() ? px::KeyOrder::kSortedInput : px::KeyOrder::kAsGiven;
  options.encryptionKey = h.encryptionKey();
  options.sync = true;
  const auto raw = db_.rawHeader();
  options.dbHeader.assign(raw.begin(), raw.end());
  if (const Companion* p = table_.companion("PX"))
    if (px::Status s = rawHeaderOf(fs_, table_.pathOf(p->name), px::FileKind::kPrimaryIndex, options.pxHeader); !s.ok())
      return s;
  if (mb_ != nullptr) {
    const std::span<const std::uint8_t> head = mb_->headerUnit();
    options.mbHeader.assign(head.begin(), head.end());
  }
  for (const IndexDescription& e : description_.indexes) {
    if (e.kind == IndexKind::kPrimary) continue;
    const Companion* x = table_.companion(e.extension);
    const Companion* y = table_.companion("Y" + e.extension.substr(1));
    // The writer keeps the indexes of a keyed table up to date (and those of an unkeyed one
    // not): an original of the other kind describes other row fields and cannot be a template.
    const bool sameKind = e.maintained == h.keyed();
    options.xHeaders.emplace_back();
    options.yHeaders.emplace_back();
    if (x && sameKind)
      if (px::Status s = rawHeaderOf(fs_, table_.pathOf(x->name), px::FileKind::kSecondaryData, options.xHeaders.back());
          !s.ok())
        return s;
    if (y && sameKind)
      if (px::Status s = rawHeaderOf(fs_, table_.pathOf(y->name), px::FileKind::kSecondaryTree, options.yHeaders.back());
          !s.ok())
        return s;
  }
  return px::Status::success();
}

// The kept records in salvage order; blob fields carry their whole values into the new .MB.
px::Status Rebuild::addRecords(px::TableWriter& writer, const px::TableStructure& structure) {
  px::RecordBuilder rb(structure.fields);
  std::vector<std::uint8_t> scratch;
  const bool blobs = px::anyBlobField(structure.fields);
  const KeptRecords& kept = salvage_->kept();
  std::uint64_t written = 0;
  for (const KeptRecords::Run& run : kept.runs()) {
    for (std::uint32_t slot = run.firstSlot; slot < run.firstSlot + run.count; ++slot) {
      const px::RecordView record = salvage_->keptRecord(run.block, slot);
      const auto add = [&] {
        if (!blobs) return writer.addRaw(record.bytes());
        rb.clear();
        rb.setRecordBytes(record.bytes());
        carryBlobs(record, mb_, rb, scratch);
        return writer.add(rb);
      };
      if (px::Status s = add(); !s.ok()) return s;
      if (px::Status s = salvage_->sortedRowsError(); !s.ok()) return s;
      ++written;
      if (written % 4096 == 0 && cancelled()) return cancellation();
      if (progress_ && (written % 4096 == 0 || written == kept.size())) progress_(written, kept.size());
    }
  }
  return px::Status::success();
}

void Rebuild::writeRebuiltTable() {
  if (!error_.ok()) return;
  px::TableStructure structure = px::TableStructure::fromHeader(db_.header());
  for (const IndexDescription& e : description_.indexes)
    if (e.kind != IndexKind::kPrimary) structure.secondaryIndexes.push_back(indexSpecOf(e));
  px::WriterOptions options;
  if (px::Status s = writerOptions(options); !s.ok()) return fail(s);
  if (px::Status s = px::TableWriter::create(folder_ + "/" + names_.rebuild, structure, options, writer_); !s.ok())
    return fail(s);
  px::Status s = addRecords(*writer_, structure);
  salvage_->dropSortedRows();
  if (s.ok()) s = writer_->finish();
  if (!s.ok()) {
    writer_->abandon();
    return fail(s);
  }
}

// The records set aside, nothing dropped silently. Everything written so far rests on what was
// read: a read that failed half-way read zeros.
void Rebuild::writeSetAsideTables() {
  if (!error_.ok()) return;
  for (const auto& [fate, name, files, count] :
       {std::tuple{Fate::kKeyViolation, names_.keyViol, &report_.keyViolFiles, &report_.keyViolations},
        std::tuple{Fate::kProblem, names_.problem, &report_.problemFiles, &report_.problemRecords}}) {
    const Fate wanted = fate;  // clang 14 cannot capture a structured binding in a lambda
    const bool any = std::any_of(salvage_->setAside().begin(), salvage_->setAside().end(),
                                 [&](const SetAside& a) { return a.fate == wanted; });
    if (!any) continue;
    if (px::Status s = writeSetAside(fs_, folder_ + "/" + name, name, db_, mb_, *salvage_, fate, *count); !s.ok())
      return fail(s);
    files->push_back(folder_ + "/" + name);
  }
  if (watch_.failed()) return fail(watch_.firstFailure());
}

// Each rebuilt file replaces the table file of its extension; an old secondary index the rebuilt
// table numbers differently would be stale beside it, so it goes.
void Rebuild::planSwap() {
  if (!error_.ok()) return;
  std::set<std::string> produced;
  for (const std::string& path : writer_->files()) {
    const std::string name = px::baseName(path);
    const std::string ext = upperAscii(extensionOf(name));
    journal_.moves.emplace_back(name, table_.nameFor(ext));
    replaced_.insert(table_.nameFor(ext));
    produced.insert(ext);
  }
  for (const Companion& c : table_.companions)
    if ((c.kind == CompanionKind::kSecondaryData || c.kind == CompanionKind::kSecondaryTree) &&
        produced.count(c.extension) == 0) {
      journal_.removals.push_back(c.name);
      replaced_.insert(c.name);
    }
}

// A swap the folder's rights would stop half-way is refused before anything is touched.
void Rebuild::checkSwapRights() {
  if (!error_.ok()) return;
  if (px::Status s = vell::checkSwapRights(table_, folder_, journal_); !s.ok()) return fail(s);
}

// The .DB under the backup name, each companion under the backup's stem.
void Rebuild::backUp() {
  if (!error_.ok()) return;
  const std::string backupStem = stemOf(names_.backup);
  for (const std::string& name : table_.fileNames()) {
    const std::string target = name == table_.dbName ? names_.backup : backupStem + "." + extensionOf(name);
    if (px::Status s = keepOriginal(fs_, table_.pathOf(name), folder_ + "/" + target, replaced_.count(name) > 0); !s.ok())
      return fail(s);
    report_.backupFiles.push_back(folder_ + "/" + target);
    journal_.kept.emplace_back(target, name);
  }
  if (px::Status s = fs_.syncDirectory(folder_); !s.ok()) return fail(s);
}

void Rebuild::decide() {
  if (!error_.ok()) return;
  if (watch_.failed()) return fail(watch_.firstFailure());  // the backup copies read the table too
  journal_.state = JournalState::kSwap;
  if (px::Status s = writeJournal(fs_, folder_, journal_); !s.ok()) return fail(s);
  decided_ = true;
}

void Rebuild::swap() {
  if (!error_.ok()) return;
  if (px::Status s = finishSwap(table_, folder_, journal_); !s.ok()) {
    if (!fs_.directoryExists(folder_)) {  // undone: the attempt and its backup are gone
      report_.folder.clear();
      report_.backupFiles.clear();
    }
    return fail(s);
  }
}

void Rebuild::noteKept() {
  if (kept_) return;
  kept_.emplace();
  kept_->recordsKept = salvage_->kept().size();
  kept_->recordsLost = salvage_->lost();
  if (structure_ != nullptr) kept_->structureFrom = structure_->templatePath;
  for (const px::Finding& f : findings_.list())
    kept_->findings.push_back(LevelledFinding{f, levelOf(f, table_.dbName)});
}

void Rebuild::reportKept() {
  if (!error_.ok()) return;
  noteKept();
  report_.recordsKept = kept_->recordsKept;
  report_.recordsLost = kept_->recordsLost;
  report_.structureFrom = kept_->structureFrom;
  report_.findings.insert(report_.findings.end(), kept_->findings.begin(), kept_->findings.end());
}

}  // namespace vell
