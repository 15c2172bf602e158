/*
 * Turns a table file into rows of Cells. open reads the header, attaches the companion memo file
 * when one opens, and builds UTF-8 column names with a decoder for the table's code page.
 * forEachRow walks either the chain's records or a rebuild's kept runs, decoding each slot through
 * RowDecoder and handing it to the caller's function together with its Place. With deleted, it
 * then sweeps every block for slots that are not all zero and lie outside the live ones. Dates,
 * times and timestamps become ISO text, memos are fetched whole, and text the code page cannot
 * decode keeps its raw bytes beside the replacement text.
 */
#include "table_rows.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <utility>
#include <span>

#include "messages.h"
#include "paradox/file_io.h"
#include "paradox/findings.h"
#include "paradox/memo_file.h"
#include "paradox/record.h"
#include "paradox/table_file.h"
#include "text_decoder.h"

namespace vell::cli {
namespace {

// Day 1 is 0001-01-01 in the proleptic Gregorian calendar (days from civil, inverted).
std::string isoDate(std::int64_t day) {
  // Adding 305 counts days from 0000-03-01, so years begin in March and the leap day falls last.
  // Day 1 gives z 306, era 0 and yoe 0; mp is 10, which maps to month 1, and year 0 is bumped to
  // 1, giving 0001-01-01.
  std::int64_t z = day + 305;  // days since 0000-03-01
  // Floors a negative z, so days before the era start land in the previous 400-year era of 146097
  // days.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  // Year within the era, 0 to 399, after taking out the leap days added every 4 years, removed
  // every 100 and restored every 400.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March, 0 to 11; five months span 153 days, so (5*doy+2)/153 picks the
  // month.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  char out[64];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return out;
}

// ms counts milliseconds since midnight, and the hours are not wrapped at 24. Milliseconds are
// shown only when non-zero: 47100250 prints 13:05:00.250, and 47100000 prints 13:05:00.
std::string isoTime(std::int64_t ms) {
  char out[64];
  std::snprintf(out, sizeof out, "%02lld:%02lld:%02lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60));
  std::string s = out;
  if (ms % 1000 != 0) {
    std::snprintf(out, sizeof out, ".%03lld", static_cast<long long>(ms % 1000));
    s += out;
  }
  return s;
}

// The raw bytes go to undecoded only when the decoder reports an inexact conversion; decode later
// looks for a non-empty undecoded to raise its note.
void setText(Cell& c, std::string_view bytes, const TextDecoder& decoder) {
  bool exact = true;
  c.kind = Cell::Kind::kText;
  c.text = decoder.toUtf8(bytes, &exact);
  if (!exact) c.undecoded = std::string(bytes);
}

bool isTextBlob(px::FieldType t) { return t == px::FieldType::kMemo || t == px::FieldType::kFormattedMemo; }

}  // namespace

// mb is used only when hasMemo is true; forEachRow passes a null memo file otherwise.
struct TableRows::Impl {
  px::TableFile db;
  px::MemoFile mb;
  bool hasMemo = false;
  std::vector<Column> columns;
  std::string name;
  // Created in open from the header's code page; column names, the table name and every row's text
  // pass through it.
  std::unique_ptr<TextDecoder> text;
};

TableRows::TableRows() : impl_(std::make_unique<Impl>()) {}
TableRows::~TableRows() = default;
TableRows::TableRows(TableRows&&) noexcept = default;
TableRows& TableRows::operator=(TableRows&&) noexcept = default;

// Builds into a local object and moves it into out only on success, so a failed open leaves out
// untouched.
px::Status TableRows::open(const std::string& path, TableRows& out) {
  TableRows rows;
  Impl& m = *rows.impl_;
  if (px::Status s = px::TableFile::open(path, px::FileKind::kTable, m.db); !s.ok()) return s;
  const px::Header& h = m.db.header();
  m.text = std::make_unique<TextDecoder>(h.codePage);
  // A memo file that is missing or fails to open does not fail the open: hasMemo stays false, and
  // memo fields are then fetched with no memo file.
  if (const std::optional<std::string> mbPath = px::findCompanion(px::FileSystem::posix(), path, "MB"))
    m.hasMemo = px::MemoFile::open(px::FileSystem::posix(), *mbPath, h.encryptionKey(), m.mb).ok();
  for (std::size_t i = 0; i < h.fields.size(); ++i) {
    const px::FieldDef& f = h.fields[i];
    // The first keyFields fields of the header are marked as the primary key.
    m.columns.push_back(Column{m.text->toUtf8(f.name), px::typeLetter(f.type), f.sizeByte, i < h.keyFields});
  }
  const std::string base = px::baseName(path);
  // Cuts at the last dot, so ORDERS.DB gives ORDERS; a name with no dot stays whole, since rfind
  // returns npos.
  m.name = m.text->toUtf8(base.substr(0, base.rfind('.')));
  out = std::move(rows);
  return px::Status::success();
}

const std::vector<Column>& TableRows::columns() const { return impl_->columns; }
std::uint16_t TableRows::codePage() const { return impl_->db.header().codePage; }
std::uint64_t TableRows::headerRecordCount() const { return impl_->db.header().numRecords; }
const std::string& TableRows::name() const { return impl_->name; }

namespace {

// Holds references only, so the layout, the memo file and the decoder must outlive it; one
// RowDecoder serves a whole forEachRow.
struct RowDecoder {
  const px::RecordLayout& layout;
  const px::MemoFile* mb;
  const TextDecoder& text;

  // Each cell is reset to blank first, so the row reused across records carries nothing over.
  // Blobs are fetched into the shared blob buffer. A failed fetch reports its first finding, or a
  // generic note when there is none, and what fetch left in blob still becomes the cell.
  void decode(const px::RecordView& r, std::uint64_t record, std::vector<Cell>& row, std::vector<std::uint8_t>& blob,
              const TableRows::ProblemFn& problem) const {
    for (std::size_t i = 0; i < layout.fieldCount(); ++i) {
      Cell& c = row[i];
      c = Cell{};
      const px::FieldType type = layout.slots()[i].type;
      if (px::isBlobType(type)) {
        if (r.blob(i).blank()) continue;
        px::Findings findings(4);
        if (!px::MemoFile::fetch(mb, r.field(i), blob, &findings, px::Finding{}))
          problem(record, i,
                  findings.empty() ? std::string(tr("the value cannot be read")) : describeFinding(findings.list()[0]));
        const std::string_view bytes(reinterpret_cast<const char*>(blob.data()), blob.size());
        if (isTextBlob(type)) {
          setText(c, bytes, text);
        } else {
          c.kind = Cell::Kind::kBinary;
          c.text = std::string(bytes);
        }
        continue;
      }
      if (r.isBlank(i)) continue;
      decodeScalar(r, i, type, c);
    }
    // A second pass, after all fields are decoded, notes each cell that kept raw bytes.
    for (std::size_t i = 0; i < row.size(); ++i)
      if (!row[i].undecoded.empty())
        problem(record, i, tr("bytes the table's code page does not have: SQLite and SQL keep them as bytes"));
  }

  // A field whose reader yields no value stays blank; any type not named here is read as an
  // integer.
  void decodeScalar(const px::RecordView& r, std::size_t i, px::FieldType type, Cell& c) const {
    switch (type) {
      case px::FieldType::kAlpha: setText(c, r.text(i), text); break;
      case px::FieldType::kBytes:
        c.kind = Cell::Kind::kBinary;
        c.text = std::string(r.text(i));
        break;
      case px::FieldType::kDate:
        if (auto v = r.integer(i)) c.kind = Cell::Kind::kText, c.text = isoDate(*v);
        break;
      case px::FieldType::kTime:
        if (auto v = r.integer(i)) c.kind = Cell::Kind::kText, c.text = isoTime(*v);
        break;
      case px::FieldType::kTimestamp:
        if (auto v = r.real(i)) {
          // Truncated to whole milliseconds and split at 86400000 ms per day: 2 days plus 47100250
          // ms gives 0001-01-02T13:05:00.250.
          const auto ms = static_cast<std::int64_t>(*v);
          c.kind = Cell::Kind::kText;
          c.text = isoDate(ms / 86400000) + "T" + isoTime(ms % 86400000);
        }
        break;
      case px::FieldType::kLogical:
        if (auto v = r.logical(i)) c.kind = Cell::Kind::kLogical, c.logical = *v;
        break;
      case px::FieldType::kNumber:
      case px::FieldType::kCurrency:
        if (auto v = r.real(i)) c.kind = Cell::Kind::kReal, c.real = *v;
        break;
      case px::FieldType::kBcd:
        if (auto v = r.bcd(i)) c.kind = Cell::Kind::kText, c.text = *v;
        break;
      default:
        if (auto v = r.integer(i)) c.kind = Cell::Kind::kInteger, c.integer = *v;
        break;
    }
  }
};

bool allZero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Whether a slot is among runs of rows, by block.
class SlotSet {
 public:
  // Sorts its copy of the runs by block, then first slot, so has can binary-search them.
  explicit SlotSet(const std::vector<vell::RowRun>& runs) : runs_(runs) {
    std::sort(runs_.begin(), runs_.end(), [](const vell::RowRun& a, const vell::RowRun& b) {
      return a.block != b.block ? a.block < b.block : a.firstSlot < b.firstSlot;
    });
  }
  // Finds the last run starting at or before (block, slot) and checks that the slot falls inside
  // it. With a run in block 4 from slot 10 with count 5, slot 14 is found and slot 15 is not. A
  // slot below firstSlot wraps to a large unsigned value and fails.
  bool has(std::uint32_t block, std::uint32_t slot) const {
    auto it = std::upper_bound(runs_.begin(), runs_.end(), std::pair{block, slot},
                               [](const std::pair<std::uint32_t, std::uint32_t>& at, const vell::RowRun& r) {
                                 return at.first != r.block ? at.first < r.block : at.second < r.firstSlot;
                               });
    if (it == runs_.begin()) return false;
    --it;
    return it->block == block && slot - it->firstSlot < it->count;
  }

 private:
  std::vector<vell::RowRun> runs_;
};

}  // namespace

// row and blob are reused for every record, so f must copy any row it wants to keep; stopped turns
// true as soon as f returns false, and every loop below checks it.
px::Status TableRows::forEachRow(const RowFn& f, const ProblemFn& problem, bool deleted,
                                 const Salvaged* salvaged) const {
  const Impl& m = *impl_;
  const px::RecordLayout& layout = m.db.layout();
  const RowDecoder decoder{layout, m.hasMemo ? &m.mb : nullptr, *m.text};
  const std::size_t recordSize = layout.recordSize();
  std::vector<Cell> row(layout.fieldCount());
  std::vector<std::uint8_t> blob;
  std::uint64_t record = 0;
  bool stopped = false;
  // record counts every row given, live or deleted, from 1; it is the number problem receives.
  auto give = [&](const px::RecordView& r, const Place& place) {
    decoder.decode(r, ++record, row, blob, problem);
    stopped = !f(row, place);
  };
  // Slot s of block n, when the block holds all of it.
  auto slotOf = [&](std::span<const std::uint8_t> bytes, std::uint32_t s) -> std::optional<px::RecordView> {
    // Slots follow the block header at the fixed record size. A slot running past the block's
    // bytes, or a zero record size, yields nothing, which also ends the sweep of that block.
    const std::size_t at = px::kBlockHeaderSize + std::size_t{s} * recordSize;
    if (recordSize == 0 || at + recordSize > bytes.size()) return std::nullopt;
    return px::RecordView(bytes.data() + at, &layout);
  };
  if (salvaged == nullptr) {
    m.db.forEachRecord([&](const px::RecordView& r, const px::RecordPos& pos) {
      give(r, Place{Place::Kind::kLive, pos.block, pos.slot});
      return !stopped;
    });
  } else {
    for (const vell::RowRun& run : salvaged->kept) {
      // Runs that name block 0 or a block past the file's physical blocks are skipped.
      if (stopped || run.block == 0 || run.block > m.db.physicalBlocks()) continue;
      const std::span<const std::uint8_t> bytes = m.db.blockBytes(run.block);
      // Bounding by the offset from firstSlot avoids computing firstSlot + count, which could
      // overflow.
      for (std::uint32_t s = run.firstSlot; s - run.firstSlot < run.count && !stopped; ++s)
        if (const std::optional<px::RecordView> r = slotOf(bytes, s)) give(*r, Place{Place::Kind::kLive, run.block, s});
    }
  }
  if (deleted && !stopped && recordSize > 0) {
    std::optional<SlotSet> kept, setAside;
    if (salvaged != nullptr) kept.emplace(salvaged->kept), setAside.emplace(salvaged->setAside);
    for (std::uint32_t n = 1; n <= m.db.physicalBlocks() && !stopped; ++n) {
      const px::BlockInfo& b = m.db.block(n);
      const std::span<const std::uint8_t> bytes = m.db.blockBytes(n);
      const bool chain = b.role == px::BlockRole::kChain;
      const Place::Kind gone = chain                                ? Place::Kind::kAfterRows
                               : b.role == px::BlockRole::kFree ? Place::Kind::kFreeBlock
                                                                : Place::Kind::kUnreachedBlock;
      // Without salvaged runs, a chain block is swept from readableRecords, just past its live
      // rows. With runs, or in non-chain blocks, the sweep starts at slot 0 and kept decides which
      // slots are live.
      for (std::uint32_t s = kept || !chain ? 0 : b.readableRecords; !stopped; ++s) {
        const std::optional<px::RecordView> r = slotOf(bytes, s);
        if (!r) break;
        if (kept && kept->has(n, s)) continue;
        // Slots of all zero bytes are skipped, so untouched space is not given as a deleted row.
        if (allZero(r->bytes())) continue;
        // A swept slot found among the set-aside runs is marked kSetAside; any other gets its
        // block's kind.
        give(*r, Place{setAside && setAside->has(n, s) ? Place::Kind::kSetAside : gone, n, s});
      }
    }
  }
  // A read error recorded by the table file is returned after the rows already given; the caller
  // has seen those.
  if (!m.db.readError().ok()) return m.db.readError();
  return px::Status::success();
}

}  // namespace vell::cli
