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

std::string extensionOf(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// The backup of one table file, byte for byte. A file the swap replaces or removes gets its old
// bytes kept under a second name, which costs no copy: after the swap nothing else names them, so
// nothing can change them. It is synced first, as a copy would be. A file the swap leaves in
// place (the application may change it later), or a file system without links, gets a copy.
px::Status backUp(px::FileSystem& fs, const std::string& from, const std::string& to, bool replacedBySwap) {
  if (replacedBySwap) {
    if (px::Status s = fs.syncFile(from); !s.ok()) return s;
    if (fs.link(from, to).ok()) return px::Status::success();
  }
  return px::copyFile(fs, from, to);
}

// Removes what an attempt wrote before its swap was decided: the original files were never
// touched. The journal goes last, so an interruption here leaves a folder the next call undoes.
void abandon(px::FileSystem& fs, const std::string& folder) {
  std::vector<std::string> names;
  if (!fs.listDirectory(folder, names).ok()) return;
  for (const std::string& n : names)
    if (n != kJournalName && !fs.remove(folder + "/" + n).ok()) return;
  if (!fs.remove(folder + "/" + kJournalName).ok()) return;
  fs.removeDirectory(folder);
}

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

px::Status rebuildLocked(const TableFiles& table, const Description& description,
                         const RebuildNames& names, const ProgressFn& progress, RebuildReport& report) {
  px::FileSystem& fs = *table.fileSystem;
  px::TableFile db;
  px::OpenOptions judged;
  judged.fileSystem = &fs;
  judged.judgeRows = true;
  if (px::Status s = px::TableFile::open(table.dbPath(), px::FileKind::kTable, db, judged); !s.ok()) return s;
  const px::Header& h = db.header();
  px::MemoFile mbFile;
  const px::MemoFile* mb = nullptr;
  if (const Companion* m = table.companion("MB")) {
    // A memo file that is there but cannot be read is an I/O fault, not damage: no rebuild then.
    if (px::Status s = px::MemoFile::open(fs, table.pathOf(m->name), h.encryptionKey(), mbFile); !s.ok()) return s;
    mb = &mbFile;
  }

  px::Findings findings(10000);
  Salvage salvage(db, mb);
  salvage.run(findings, progress);
  if (const px::Status& s = salvage.readError(); !s.ok()) return s;
  if (salvage.nothingRecognisable())
    return px::Status::failure(px::Code::kNotRepairable, table.dbName,
                               "not one block is recognisable as a data block: nothing is left to rebuild");

  // 1. The rebuild's own folder, its journal saying that nothing is decided yet.
  std::string folder;
  if (px::Status s = createRebuildFolder(table, folder); !s.ok()) return s;
  report.folder = folder;
  Journal journal;
  journal.state = JournalState::kPrepare;
  journal.table = table.dbName;
  if (px::Status s = writeJournal(fs, folder, journal); !s.ok()) {
    abandon(fs, folder);
    return s;
  }
  // A read of the table that failed half-way served zeros, which explains whatever failed after.
  const auto fail = [&](const px::Status& s) {
    abandon(fs, folder);
    report.folder.clear();
    return salvage.readError().ok() ? s : salvage.readError();
  };

  // 2. The rebuilt table, starting from every original header.
  px::TableStructure structure = px::TableStructure::fromHeader(h);
  px::WriterOptions options;
  options.fileSystem = &fs;
  options.keyOrder = salvage.keyOrderChecked() ? px::KeyOrder::kSortedInput : px::KeyOrder::kAsGiven;
  options.encryptionKey = h.encryptionKey();
  options.sync = true;
  const auto raw = db.rawHeader();
  options.dbHeader.assign(raw.begin(), raw.end());
  if (const Companion* p = table.companion("PX"))
    if (px::Status s = rawHeaderOf(fs, table.pathOf(p->name), px::FileKind::kPrimaryIndex, options.pxHeader); !s.ok())
      return fail(s);
  if (mb != nullptr) {
    const std::span<const std::uint8_t> head = mb->headerUnit();
    options.mbHeader.assign(head.begin(), head.end());
  }
  for (const IndexDescription& e : description.indexes) {
    if (e.kind == IndexKind::kPrimary) continue;
    structure.secondaryIndexes.push_back(indexSpecOf(e));
    const std::string& ext = e.extension;
    const Companion* x = table.companion(ext);
    const Companion* y = table.companion("Y" + ext.substr(1));
    // The writer keeps the indexes of a keyed table up to date (and those of an unkeyed one
    // not): an original of the other kind describes other row fields and cannot be a template.
    const bool sameKind = e.maintained == h.keyed();
    options.xHeaders.emplace_back();
    options.yHeaders.emplace_back();
    if (x && sameKind)
      if (px::Status s = rawHeaderOf(fs, table.pathOf(x->name), px::FileKind::kSecondaryData, options.xHeaders.back());
          !s.ok())
        return fail(s);
    if (y && sameKind)
      if (px::Status s = rawHeaderOf(fs, table.pathOf(y->name), px::FileKind::kSecondaryTree, options.yHeaders.back());
          !s.ok())
        return fail(s);
  }

  std::unique_ptr<px::TableWriter> writer;
  if (px::Status s = px::TableWriter::create(folder + "/" + names.rebuild, structure, options, writer); !s.ok())
    return fail(s);
  px::RecordBuilder rb(structure.fields);
  std::vector<std::uint8_t> scratch;
  const bool blobs = std::any_of(structure.fields.begin(), structure.fields.end(),
                                 [](const px::FieldDef& f) { return px::isBlobType(f.type); });
  const KeptRecords& kept = salvage.kept();
  std::uint64_t written = 0;
  for (const KeptRecords::Run& run : kept.runs()) {
    for (std::uint32_t slot = run.firstSlot; slot < run.firstSlot + run.count; ++slot) {
      const px::RecordView record = db.record(run.block, slot);
      const auto add = [&] {
        if (!blobs) return writer->addRaw(record.bytes());
        rb.clear();
        rb.setRecordBytes(record.bytes());
        carryBlobs(record, mb, rb, scratch);
        return writer->add(rb);
      };
      if (const px::Status s = add(); !s.ok()) {
        writer->abandon();
        return fail(s);
      }
      ++written;
      if (progress && (written % 4096 == 0 || written == kept.size())) progress(written, kept.size());
    }
  }
  if (px::Status s = writer->finish(); !s.ok()) {
    writer->abandon();
    return fail(s);
  }

  // The records set aside, nothing dropped silently.
  for (const auto& [fate, name, files, count] :
       {std::tuple{Fate::kKeyViolation, names.keyViol, &report.keyViolFiles, &report.keyViolations},
        std::tuple{Fate::kProblem, names.problem, &report.problemFiles, &report.problemRecords}}) {
    const Fate wanted = fate;  // clang 14 cannot capture a structured binding in a lambda
    const bool any = std::any_of(salvage.setAside().begin(), salvage.setAside().end(),
                                 [&](const SetAside& a) { return a.fate == wanted; });
    if (!any) continue;
    if (px::Status s = writeSetAside(fs, folder + "/" + name, name, db, mb, salvage, fate, *count); !s.ok())
      return fail(s);
    files->push_back(folder + "/" + name);
  }
  // Everything above rests on what was read: a read that failed half-way read zeros.
  if (const px::Status& s = salvage.readError(); !s.ok()) return fail(s);

  // 3. What the swap will do.
  std::set<std::string> produced;
  std::set<std::string> replaced;  // table files the swap replaces or removes
  for (const std::string& path : writer->files()) {
    const std::string name = px::baseName(path);
    const std::string ext = upperAscii(extensionOf(name));
    journal.moves.emplace_back(name, table.nameFor(ext));
    replaced.insert(table.nameFor(ext));
    produced.insert(ext);
  }
  // An old secondary index the rebuilt table numbers differently would be stale beside it.
  for (const Companion& c : table.companions)
    if ((c.kind == CompanionKind::kSecondaryData || c.kind == CompanionKind::kSecondaryTree) &&
        produced.count(c.extension) == 0) {
      journal.removals.push_back(c.name);
      replaced.insert(c.name);
    }

  // 4. The backup, byte for byte: the .DB under the backup name, each companion under its stem.
  const std::string backupStem = stemOf(names.backup);
  for (const std::string& name : table.fileNames()) {
    const std::string target = name == table.dbName ? names.backup : backupStem + "." + extensionOf(name);
    if (px::Status s = backUp(fs, table.pathOf(name), folder + "/" + target, replaced.count(name) > 0); !s.ok())
      return fail(s);
    report.backupFiles.push_back(folder + "/" + target);
  }
  if (px::Status s = fs.syncDirectory(folder); !s.ok()) return fail(s);

  // 5. The decision: from here on the next call finishes the swap.
  journal.state = JournalState::kSwap;
  if (px::Status s = writeJournal(fs, folder, journal); !s.ok()) return fail(s);

  // 6. The swap.
  if (px::Status s = finishSwap(table, folder, journal); !s.ok()) return s;

  report.recordsKept = kept.size();
  report.recordsLost = salvage.lost();
  for (const px::Finding& f : findings.list())
    report.findings.push_back(LevelledFinding{f, levelOf(f, table.dbName)});
  return px::Status::success();
}

}  // namespace vell
