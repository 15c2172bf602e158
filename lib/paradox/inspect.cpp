/*
 * Inspects one table family without writing, gathering every problem into one list of findings.
 * The .DB is opened first, and its block counts and record checks fill the report. Its header then
 * decides the companion checks: the .PX is checked only for a keyed table, and the .MB only when a
 * field holds blobs. Secondary indexes come last. Every companion check reads the opened table, so
 * it must open successfully before anything else runs.
 */
#include "inspect.h"

#include "paradox/file_io.h"
#include "paradox/index_tree.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"

namespace px {


Status inspectTable(const std::string& dbPath, const InspectOptions& options, InspectReport& report) {
  // The caller's report is reset first, so stale counts or paths from an earlier run never leak
  // into this one.
  report = InspectReport{};
  report.findings = Findings(options.maxFindings);
  TableFile db;
  FileSystem& fs = *options.fileSystem;
  OpenOptions open;
  open.fileSystem = &fs;
  open.maxFindings = options.maxFindings;
  open.reportSlack = options.slack;
  Status s = TableFile::open(dbPath, FileKind::kTable, db, open);
  if (!s.ok()) {
    // When the file was opened far enough to parse, the findings explaining an unusable header are
    // kept. For a missing or unreadable file, only the status reports the failure.
    if (s.code != Code::kFileNotFound && s.code != Code::kFileUnreadable) report.findings.addAll(db.findings());
    return s;
  }
  const Header& h = db.header();
  report.header = h;
  report.findings.addAll(db.findings());
  report.physicalBlocks = db.physicalBlocks();
  report.chainBlocks = static_cast<std::uint32_t>(db.chain().size());
  report.freeBlocks = static_cast<std::uint32_t>(db.freeList().size());
  report.chainRecords = db.chainRecords();
  // Blocks are numbered from 1, so the loop runs through physicalBlocks inclusive.
  for (std::uint32_t n = 1; n <= db.physicalBlocks(); ++n) {
    if (db.block(n).role != BlockRole::kLost) continue;
    ++report.lostBlocks;
    report.lostRecords += db.block(n).readableRecords;
  }
  db.checkRecords(report.findings, options.values, options.keys);

  // ---- primary index ----
  if (auto px = findCompanion(fs, dbPath, "PX")) report.pxPath = *px;
  // The path is recorded for any table, but only a keyed table with primary-index checks enabled
  // reports an absent .PX.
  if (h.fileType == FileType::kKeyedTable && options.primaryIndex) {
    if (report.pxPath.empty()) {
      report.findings.add(FindingKind::kIndexMissing, baseName(dbPath), "a primary index beside the keyed table", "none");
    } else {
      TableFile px;
      Status ps = TableFile::open(report.pxPath, FileKind::kPrimaryIndex, px, open);
      if (!ps.ok()) {
        report.findings.add(FindingKind::kIndexUnreadable, baseName(report.pxPath), "a readable primary index", ps.message());
      } else {
        for (const Finding& f : px.findings().list()) {
          // Stale bytes and similar notes in an index say nothing about the table.
          if (f.severity == Severity::kNote) continue;
          Finding g = f;
          report.findings.add(std::move(g));
        }
        checkIndexTree(px, db, h.keyFields, report.findings);
      }
    }
  }

  // ---- memo file ----
  bool hasBlobField = false;
  for (const FieldDef& f : h.fields) hasBlobField = hasBlobField || isBlobType(f.type);
  if (auto mb = findCompanion(fs, dbPath, "MB")) report.mbPath = *mb;
  if (hasBlobField && options.memo) {
    MemoFile mb;
    const MemoFile* mbp = nullptr;
    if (!report.mbPath.empty()) {
      // A memo file that fails to open is reported, and mbp stays null. Each external blob is
      // still passed to fetch below.
      Status ms = MemoFile::open(fs, report.mbPath, h.encryptionKey(), mb, options.maxFindings);
      if (ms.ok()) {
        mbp = &mb;
        report.findings.addAll(mb.findings());
      } else {
        report.findings.add(FindingKind::kMemoFileMissing, baseName(report.mbPath), "a readable memo file", ms.message());
      }
    }
    std::vector<std::uint8_t> value;
    // With no readable memo file, claims is sized 0.
    BlobClaims claims(mbp != nullptr ? mbp->size() : 0);
    const std::string name = baseName(dbPath);
    db.forEachRecord([&](const RecordView& r, const RecordPos& pos) {
      for (std::size_t i = 0; i < r.layout().fieldCount(); ++i) {
        if (!isBlobType(r.layout().slots()[i].type)) continue;
        const BlobRef b = r.blob(i);
        // Blank values and values held inside the record need no memo file.
        if (b.blank() || b.inRecord()) continue;
        Finding at;
        at.file = name;
        at.block = pos.block;
        at.record = static_cast<std::int64_t>(pos.ordinal);
        at.field = static_cast<int>(i);
        MemoFile::fetch(mbp, r.field(i), value, &report.findings, at);
        ++report.blobsChecked;
        // A descriptor that was already claimed means two fields point at the same blob.
        if (!claims.claim(b.descriptor)) addSharedBlob(report.findings, at);
      }
      return true;
    });
  }

  // ---- secondary indexes ----
  report.secondary = findSecondaryIndexes(fs, dbPath);
  if (options.secondary)
    for (const SecondaryIndexFiles& x : report.secondary) checkSecondaryIndex(db, x, report.findings);
  // Damage never turns the status into a failure; it lives only in report.findings.
  return Status::success();
}

}  // namespace px
