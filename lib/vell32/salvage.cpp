#include "salvage.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "paradox/index_tree.h"
#include "paradox/key_compare.h"
#include "stretch_merge.h"
#include "table_files.h"

namespace vell {
namespace {

constexpr std::uint64_t kNoOrdinal = std::numeric_limits<std::uint64_t>::max();

}  // namespace

px::Status readIndexedRows(const TableFiles& table, const px::TableFile& db, IndexedRows& out) {
  out.clear();
  // Only a block without a row count, or a header whose count is not what the chain holds (a
  // block's count lowered, or raised over zero slots), asks the index; a sound table does not pay
  // for reading it.
  bool ask = db.header().numRecords != db.chainRecords();
  for (std::uint32_t n = 1; n <= db.physicalBlocks() && !ask; ++n)
    ask = db.block(n).role != px::BlockRole::kFree && !db.block(n).lastOffsetValid;
  const Companion* pxFile = table.companion("PX");
  if (!ask || !db.header().keyed() || pxFile == nullptr) return px::Status::success();
  px::TableFile index;
  px::OpenOptions open;
  open.fileSystem = table.fileSystem;
  open.reportSlack = false;
  const px::Status s = px::TableFile::open(table.pathOf(pxFile->name), px::FileKind::kPrimaryIndex, index, open);
  if (s.code == px::Code::kFileNotFound || s.code == px::Code::kFileUnreadable) return s;
  if (!s.ok()) return px::Status::success();  // no index header: no evidence from it
  px::Findings ignored(1);
  const px::IndexTreeView tree = px::readIndexTree(index, ignored);  // a read that fails is the caller's ReadWatch's
  constexpr std::int32_t kNotKnown = -1;  // no entry names the block, or several do
  out.assign(std::size_t{db.physicalBlocks()} + 1, kNotKnown);
  std::vector<std::uint8_t> named(out.size(), 0);
  for (const px::IndexEntry& e : tree.leaves) {
    if (e.child <= 0 || static_cast<std::size_t>(e.child) >= out.size()) continue;
    const std::size_t b = static_cast<std::size_t>(e.child);
    out[b] = named[b]++ == 0 ? e.count : kNotKnown;
  }
  return px::Status::success();
}

void KeptRecords::add(const RecordAt& at) {
  ++size_;
  if (!runs_.empty() && runs_.back().block == at.block && runs_.back().firstSlot + runs_.back().count == at.slot) {
    ++runs_.back().count;
    return;
  }
  runs_.push_back(Run{at.block, at.slot, 1});
}

void KeptRecords::addBlock(std::uint32_t block, std::uint32_t rows) {
  if (rows == 0) return;
  runs_.push_back(Run{block, 0, rows});
  size_ += rows;
}

std::vector<RecordAt> KeptRecords::list() const {
  std::vector<RecordAt> out;
  out.reserve(static_cast<std::size_t>(size_));
  for (const Run& r : runs_)
    for (std::uint32_t i = 0; i < r.count; ++i) out.push_back(RecordAt{r.block, r.firstSlot + i});
  return out;
}

void KeptRecords::assign(const std::vector<RecordAt>& records) {
  runs_.clear();
  size_ = 0;
  for (const RecordAt& at : records) add(at);
}

bool Salvage::keyIsByteOrdered(const px::Header& h) {
  bool alphaKey = false;
  for (std::size_t i = 0; i < h.keyFields && i < h.fields.size(); ++i)
    alphaKey = alphaKey || h.fields[i].type == px::FieldType::kAlpha;
  if (!alphaKey) return true;
  // Alpha keys sort by the table's collation; only "ascii" is byte order. 3.x tables keep only the
  // sort-order byte, 0 for ascii.
  if (h.hasDataHeader) return equalsIgnoringAsciiCase(h.sortOrderName, "ascii");
  return h.sortOrder == 0;
}

px::Status Salvage::run(px::Findings& findings, const ProgressFn& progress) {
  const px::Header& h = db_.header();
  keyed_ = h.keyed();
  // Every keyed table's kept records are checked in the table's order as they come by; rows of
  // lost blocks are placed afterwards where the order is not byte order (placeLostRows).
  keyOrderChecked_ = keyed_;
  byteOrdered_ = keyIsByteOrdered(h);
  keys_.emplace(db_.layout(), h.keyFields, h.sortOrder, h.sortOrderName);

  std::vector<std::uint32_t> visit = db_.chain();
  const std::size_t chainBlocks = visit.size();
  for (std::uint32_t n = 1; n <= db_.physicalBlocks(); ++n)
    if (db_.block(n).role == px::BlockRole::kLost) visit.push_back(n);

  // The header's count less the rows every counted block declares is what the one block without
  // a count held; with several such blocks it cannot be shared out.
  const std::vector<std::uint32_t> copies = copiesAmong(visit);
  std::uint64_t countedRows = 0;
  std::uint32_t uncounted = 0;
  for (const std::uint32_t n : visit) {
    const px::BlockInfo& b = db_.block(n);
    if (copies[n] != 0) continue;
    if (b.lastOffsetValid) countedRows += b.declaredRecords;
    else ++uncounted;
  }
  headerRowsLeft_.reset();
  if (uncounted == 1 && h.numRecords >= countedRows) headerRowsLeft_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(h.numRecords - countedRows, 0xFFFFFFFFu));

  // The fields a record is judged by: those with value rules, and the auto-increment ones.
  watched_.clear();
  bool blobs = false;
  const std::vector<px::FieldSlot>& slots = db_.layout().slots();
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (px::hasValueRules(slots[i].type) || slots[i].type == px::FieldType::kAutoInc)
      watched_.push_back(static_cast<std::uint16_t>(i));
    blobs = blobs || px::isBlobType(slots[i].type);
  }

  std::uint64_t ordinal = 0;
  chainStart_.assign(std::size_t{db_.physicalBlocks()} + 1, kNoOrdinal);
  // Each kept record's key is compared with the one kept before it, on the way: a table in order
  // (the common case) then needs no second pass. The key is copied: the record it came from may
  // be many blocks back.
  previousKey_.clear();
  for (std::size_t i = 0; i < visit.size(); ++i) {
    const std::uint32_t n = visit[i];
    const px::BlockInfo& info = db_.block(n);
    const bool inChain = i < chainBlocks;
    if (inChain) chainStart_[n] = ordinal;
    std::uint32_t rows = info.readableRecords;
    if (copies[n] != 0) {
      rows = 0;
      noteCopy(n, copies[n], findings);
    } else if (!info.lastOffsetValid) {
      rows = salvageUncountedBlock(n, inChain ? ordinal : kNoOrdinal, inChain, findings);
    } else if (const std::uint32_t blank = blankRowsPastIndexCount(n); blank > 0) {
      // Zero slots a raised row count took in: the index's count is the block's.
      for (std::uint32_t s = 0; s < info.readableRecords - blank; ++s)
        keepIfSound(RecordAt{n, s}, inChain ? ordinal + s : kNoOrdinal, inChain, false, findings);
    } else if (!blobs && info.rowsFlawless && (!keyed_ || info.keysAscending) && (inChain || !keyed_ || byteOrdered_) &&
               !(keyed_ && !previousKey_.empty() &&
                 keys_->compare(previousKey_.data(), db_.firstKey(n).data()) == px::KeyOrderResult::kEqual)) {
      // A sound block, as nearly every block is: the walk judged its rows already, and none of
      // them is read again. Only its first key meets the key kept before it.
      if (keyOrderChecked_) {
        if (!previousKey_.empty())
          noteKeyOrder(previousKey_, db_.firstKey(n), RecordAt{n, 0}, inChain ? ordinal : kNoOrdinal, findings);
        const std::span<const std::uint8_t> last = db_.lastKey(n);
        previousKey_.assign(last.begin(), last.end());
      }
      kept_.addBlock(n, info.readableRecords);
      maxAutoInc_ = std::max(maxAutoInc_, info.maxAutoIncrement);
      setAsideCutRows(n, inChain ? ordinal : kNoOrdinal, findings);
    } else {
      // Values the walk found sound need no second look, unless blobs must be fetched; their
      // largest auto-increment value is the block's.
      const bool judged = info.rowsFlawless && !blobs;
      if (judged) maxAutoInc_ = std::max(maxAutoInc_, info.maxAutoIncrement);
      for (std::uint32_t s = 0; s < info.readableRecords; ++s)
        keepIfSound(RecordAt{n, s}, inChain ? ordinal + s : kNoOrdinal, inChain, judged, findings);
      setAsideCutRows(n, inChain ? ordinal : kNoOrdinal, findings);
    }
    if (inChain) ordinal += rows;
    if (progress && (i % 64 == 63 || i + 1 == visit.size())) progress(i + 1, visit.size());
  }

  // Each row met so far is kept, waiting for its place, set aside or lost: once.
  const std::uint64_t accounted = kept_.size() + lostRows_.size() + setAside_.size() + lost_;
  if (h.numRecords > accounted) accountForMissingRows(findings, accounted);

  if (keyed_) {
    if (px::Status s = orderByKey(findings); !s.ok()) return s;
    placeLostRows(findings);
  }

  std::uint32_t recognisable = 0;
  for (std::uint32_t n = 1; n <= db_.physicalBlocks(); ++n) {
    const px::BlockInfo& b = db_.block(n);
    if (b.lastOffsetValid && b.links.next <= db_.physicalBlocks() && b.links.prev <= db_.physicalBlocks())
      ++recognisable;
  }
  nothingRecognisable_ = h.numRecords > 0 && kept_.empty() && recognisable == 0;
  return px::Status::success();
}

void Salvage::keepIfSound(const RecordAt& at, std::uint64_t ordinal, bool inChain, bool judged,
                          px::Findings& findings) {
  const px::RecordView r = db_.record(at.block, at.slot);
  if (!judged && !classify(r, at, ordinal, findings)) return;
  if (keyed_ && !byteOrdered_ && !inChain) {
    lostRows_.push_back(at);  // placed after the walk, where the sort order allows
    return;
  }
  if (keyOrderChecked_) {
    // A key the same as the one kept just before: the later record is the violation, as
    // orderByKey would judge it, and no copy of every key is needed to find it.
    if (!previousKey_.empty() &&
        keys_->compare(previousKey_.data(), r.key().data()) == px::KeyOrderResult::kEqual) {
      noteDuplicate(at, findings);
      return;
    }
    if (!previousKey_.empty()) noteKeyOrder(previousKey_, r.key(), at, ordinal, findings);
    previousKey_.assign(r.key().begin(), r.key().end());
  }
  kept_.add(at);
}

std::uint32_t Salvage::blankRowsPastIndexCount(std::uint32_t n) const {
  // The block's row count says more rows than the primary index's entry for it, and every slot
  // after the index's count is zero bytes: those slots never held a record.
  const px::BlockInfo& b = db_.block(n);
  if (n >= indexed_.size() || indexed_[n] < 0 || static_cast<std::uint32_t>(indexed_[n]) >= b.readableRecords) return 0;
  const auto live = static_cast<std::uint32_t>(indexed_[n]);
  const std::uint32_t recordSize = db_.layout().recordSize();
  const std::span<const std::uint8_t> bytes = db_.blockBytes(n);
  for (std::uint32_t slot = live; slot < b.readableRecords; ++slot)
    if (!px::allZeroBytes(bytes.data() + px::kBlockHeaderSize + std::size_t{slot} * recordSize, recordSize)) return 0;
  return b.readableRecords - live;
}

std::optional<std::uint32_t> Salvage::liveRowsOf(std::uint32_t n) const {
  // Links that lead out of the file say the bytes are no data block at all: no count makes rows of them.
  const px::BlockInfo& b = db_.block(n);
  if (b.links.next > db_.physicalBlocks() || b.links.prev > db_.physicalBlocks()) return std::nullopt;
  std::optional<std::uint32_t> fromIndex;
  if (n < indexed_.size() && indexed_[n] >= 0) fromIndex = static_cast<std::uint32_t>(indexed_[n]);
  if (fromIndex && headerRowsLeft_ && *fromIndex != *headerRowsLeft_) return std::nullopt;  // they disagree
  const std::optional<std::uint32_t> live = fromIndex ? fromIndex : headerRowsLeft_;
  const std::uint32_t recordSize = db_.layout().recordSize();
  const std::uint32_t capacity =
      recordSize ? (db_.header().blockSize() - static_cast<std::uint32_t>(px::kBlockHeaderSize)) / recordSize : 0;
  if (live && *live > capacity) return std::nullopt;
  return live;
}

std::uint32_t Salvage::salvageUncountedBlock(std::uint32_t n, std::uint64_t firstOrdinal, bool inChain,
                                             px::Findings& findings) {
  // The block's row count is unreadable, or a wipe zeroed it. Where the evidence says how many rows
  // were live, those are judged as any other and the slots after them are stale; where it does
  // not, live rows and stale ones look alike and every slot holding anything is set aside, for the
  // operator to judge. A live row of zero bytes is gone.
  const px::BlockInfo& info = db_.block(n);
  const std::optional<std::uint32_t> live = liveRowsOf(n);
  const std::span<const std::uint8_t> bytes = db_.blockBytes(n);
  const std::uint32_t recordSize = db_.layout().recordSize();
  const std::size_t usable = std::min<std::size_t>(bytes.size(), db_.header().blockSize());
  const std::uint32_t slots =
      recordSize > 0 && usable > px::kBlockHeaderSize
          ? static_cast<std::uint32_t>((usable - px::kBlockHeaderSize) / recordSize) : 0;
  std::uint32_t gone = 0, undecided = 0;
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    const bool blank = px::allZeroBytes(bytes.data() + px::kBlockHeaderSize + std::size_t{slot} * recordSize, recordSize);
    if (live && slot < *live) {
      if (blank) ++gone;
      else keepIfSound(RecordAt{n, slot}, firstOrdinal == kNoOrdinal ? kNoOrdinal : firstOrdinal + slot, inChain,
                       false, findings);
      continue;
    }
    if (blank) continue;
    setAside_.push_back(SetAside{{n, slot}, Fate::kProblem, SetAsideReason::kUnreadableBlock, -1, {}});
    ++undecided;
  }
  if (live && *live > slots) gone += *live - slots;  // the file ends before them
  if (!live && (info.wiped || undecided > 0)) damagedBlocks_.push_back(n);
  if (gone > 0) {
    lost_ += gone;
    const bool indexed = n < indexed_.size() && indexed_[n] >= 0;
    const px::Phrase evidence = indexed && headerRowsLeft_ ? px::Phrase::kIndexAndHeaderRecordCount
                                : indexed                  ? px::Phrase::kIndexRecordCount
                                                           : px::Phrase::kHeaderRecordCount;
    px::Finding& f = findings.add(px::FindingKind::kRecordsMissing, db_.fileName(), px::say(evidence, *live),
                                  px::say(px::Phrase::kLeftInBlock, *live - gone));
    f.block = n;
    f.detail = px::say(px::Phrase::kRecordsGone, gone);
  }
  if (undecided > 0) {
    px::Finding& f =
        findings.add(px::FindingKind::kRowsUndecided, db_.fileName(), px::say(px::Phrase::kReadableRowCount),
                     px::say(px::Phrase::kSlotsSetAside, undecided));
    f.block = n;
  }
  return live.value_or(0);
}

std::vector<std::uint32_t> Salvage::copiesAmong(const std::vector<std::uint32_t>& visit) const {
  // No two blocks of a table share their links, so two with the same block header and the same
  // rows are one block and a copy of it (a block written over another). Only blocks whose headers
  // match have their rows compared.
  std::vector<std::uint32_t> copyOf(std::size_t{db_.physicalBlocks()} + 1, 0);
  std::unordered_map<std::uint64_t, std::uint32_t> byHeader;
  std::vector<std::uint8_t> first;
  for (const std::uint32_t n : visit) {
    const px::BlockInfo& b = db_.block(n);
    if (!b.lastOffsetValid || b.readableRecords == 0 || (b.links.next == 0 && b.links.prev == 0)) continue;
    const std::uint64_t header = std::uint64_t{b.links.next} | std::uint64_t{b.links.prev} << 16 |
                                 std::uint64_t{static_cast<std::uint16_t>(b.links.lastOffset)} << 32;
    const auto [it, fresh] = byHeader.emplace(header, n);
    if (fresh) continue;
    const std::size_t used = px::kBlockHeaderSize + std::size_t{b.readableRecords} * db_.layout().recordSize();
    const std::span<const std::uint8_t> a = db_.blockBytes(it->second);
    first.assign(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(used, a.size())));
    const std::span<const std::uint8_t> c = db_.blockBytes(n);
    if (c.size() >= used && first.size() == used && std::memcmp(first.data(), c.data(), used) == 0) copyOf[n] = it->second;
  }
  return copyOf;
}

void Salvage::noteCopy(std::uint32_t n, std::uint32_t original, px::Findings& findings) {
  damagedBlocks_.push_back(n);
  px::Finding& f = findings.add(px::FindingKind::kRecordsMissing, db_.fileName(), px::say(px::Phrase::kRecordsOfItsOwn),
                                px::say(px::Phrase::kBytesOfBlock, original));
  f.block = n;
  f.detail = px::say(px::Phrase::kCopyOfBlock);
}

std::uint64_t Salvage::ordinalOf(const RecordAt& at) const {
  if (at.block >= chainStart_.size() || chainStart_[at.block] == kNoOrdinal) return kNoOrdinal;
  return chainStart_[at.block] + at.slot;
}

bool Salvage::classify(const px::RecordView& r, const RecordAt& at, std::uint64_t ordinal,
                       px::Findings& findings) {
  const std::vector<px::FieldSlot>& slots = r.layout().slots();
  for (const std::size_t i : watched_) {
    const px::ValueIssue issue = r.issue(i);
    // Odd BCD bytes (digits above 9, a clear marker bit) are in real files the native engine
    // wrote and reads; every other odd value is no value at all.
    if (issue != px::ValueIssue::kNone && issue != px::ValueIssue::kBcdDigits &&
        issue != px::ValueIssue::kBcdHeader) {
      setAside_.push_back(SetAside{at, Fate::kProblem, SetAsideReason::kInvalidValue,
                                   static_cast<int>(i), {}});
      px::Finding& f = findings.add(px::FindingKind::kFieldValueInvalid, db_.fileName(),
                                    px::say(px::Phrase::kValueOfFieldType), px::say(px::issuePhrase(issue)));
      f.block = at.block;
      f.field = static_cast<int>(i);
      if (ordinal != kNoOrdinal) f.record = static_cast<std::int64_t>(ordinal);
      return false;
    }
    if (px::isBlobType(slots[i].type)) {
      const px::BlobRef blob = r.blob(i);
      if (blob.blank() || blob.inRecord()) continue;
      px::Finding place;
      place.file = db_.fileName();
      place.block = at.block;
      place.field = static_cast<int>(i);
      if (ordinal != kNoOrdinal) place.record = static_cast<std::int64_t>(ordinal);
      if (!px::MemoFile::fetch(mb_, r.field(i), blobScratch_, &findings, place)) {
        setAside_.push_back(SetAside{at, Fate::kProblem, SetAsideReason::kBadBlob,
                                     static_cast<int>(i), {}});
        return false;
      }
      // A blob an earlier record points at too: the rebuild gives each record a copy of its own.
      if (!blobClaims_.claim(blob.descriptor)) px::addSharedBlob(findings, place);
    } else if (slots[i].type == px::FieldType::kAutoInc) {
      noteAutoIncrement(r, i);
    }
  }
  return true;
}

void Salvage::setAsideCutRows(std::uint32_t n, std::uint64_t firstOrdinal, px::Findings& findings) {
  // Rows the block declares but the file ends inside or before.
  const px::BlockInfo& info = db_.block(n);
  if (info.readableRecords >= info.declaredRecords) return;  // the usual case: no need to read the block
  const std::uint32_t recordSize = db_.layout().recordSize();
  const std::span<const std::uint8_t> bytes = db_.blockBytes(n);
  for (std::uint32_t s = info.readableRecords; s < info.declaredRecords; ++s) {
    const std::size_t start = px::kBlockHeaderSize + std::size_t{s} * recordSize;
    px::Finding& f = findings.add(px::FindingKind::kBlockTruncated, db_.fileName(), px::say(px::Phrase::kWholeRecord),
                                  px::say(px::Phrase::kFileEndsInside));
    f.block = n;
    if (firstOrdinal != kNoOrdinal) f.record = static_cast<std::int64_t>(firstOrdinal + s);
    if (start < bytes.size()) {
      SetAside cut{{n, s}, Fate::kProblem, SetAsideReason::kCutShort, -1, {}};
      cut.bytes.assign(bytes.begin() + static_cast<std::ptrdiff_t>(start), bytes.end());
      cut.bytes.resize(recordSize, 0);
      setAside_.push_back(std::move(cut));
    } else {
      ++lost_;
    }
  }
}

void Salvage::noteAutoIncrement(const px::RecordView& r, std::size_t field) {
  if (const std::optional<std::int64_t> v = r.integer(field); v && *v > 0)
    maxAutoInc_ = std::max<std::uint32_t>(maxAutoInc_, static_cast<std::uint32_t>(*v));
}

void Salvage::accountForMissingRows(px::Findings& findings, std::uint64_t accounted) {
  // The header counts more records than the blocks hold. A row count that shrank (a damaged
  // lastOffset) leaves rows after the used part of their block: they look like the stale rows
  // deleting leaves there, so they are not kept, but set aside for the operator to judge. What is
  // still missing went with a block that was wiped or cannot show its rows; with every block
  // sound, the header's count is merely stale.
  const std::uint32_t recordSize = db_.layout().recordSize();
  std::uint32_t found = 0;
  for (const std::uint32_t n : db_.chain()) {
    const px::BlockInfo& b = db_.block(n);
    if (!b.lastOffsetValid || recordSize == 0) continue;
    const std::span<const std::uint8_t> bytes = db_.blockBytes(n);
    for (std::uint32_t slot = b.declaredRecords;; ++slot) {
      const std::size_t start = px::kBlockHeaderSize + std::size_t{slot} * recordSize;
      if (start + recordSize > bytes.size() || start + recordSize > db_.header().blockSize()) break;
      if (px::allZeroBytes(bytes.data() + start, recordSize)) continue;
      setAside_.push_back(SetAside{{n, slot}, Fate::kProblem, SetAsideReason::kPastRowCount, -1, {}});
      ++found;
    }
  }
  const px::FindingValue counted = px::say(px::Phrase::kHeaderRecordCount, db_.header().numRecords);
  if (found > 0) {
    px::Finding& f = findings.add(px::FindingKind::kRecordCountMismatch, db_.fileName(), counted,
                                  px::say(px::Phrase::kInBlocksRows, accounted));
    f.detail = px::say(px::Phrase::kSlotsAfterRows, found);
  }
  const std::uint64_t missing = db_.header().numRecords - accounted - std::min<std::uint64_t>(found, db_.header().numRecords - accounted);
  // A block whose row count is below what the primary index's entry says it held lost rows with
  // its count: the header's count is not merely stale then.
  for (const std::uint32_t n : db_.chain())
    if (n < indexed_.size() && indexed_[n] >= 0 && db_.block(n).lastOffsetValid &&
        static_cast<std::uint32_t>(indexed_[n]) > db_.block(n).declaredRecords &&
        std::find(damagedBlocks_.begin(), damagedBlocks_.end(), n) == damagedBlocks_.end())
      damagedBlocks_.push_back(n);
  if (missing == 0) return;
  // Without such a block: a file shorter than the blocks its header counts lost the rows of the
  // blocks cut from its end; a chain block whose back link names another block than the one before
  // it is not the block its table put there (another table's block written over it, say).
  const bool cutShort = db_.physicalBlocks() < db_.header().fileBlocks;
  std::uint32_t misplaced = 0;
  for (std::uint32_t i = 0; i < db_.chain().size() && misplaced == 0; ++i)
    if (db_.block(db_.chain()[i]).links.prev != (i == 0 ? 0 : db_.chain()[i - 1])) misplaced = db_.chain()[i];
  if (damagedBlocks_.empty() && !cutShort && misplaced == 0) return;
  lost_ += missing;
  px::Finding& f = findings.add(px::FindingKind::kRecordsMissing, db_.fileName(), counted,
                                px::say(px::Phrase::kInBlocks, accounted + found));
  if (damagedBlocks_.empty()) {
    if (cutShort) {
      f.detail = px::say(px::Phrase::kGoneWithFileEnd, missing);
    } else {
      f.block = misplaced;
      f.detail = px::say(px::Phrase::kGoneNearMisplacedBlock, missing, misplaced);
    }
    return;
  }
  f.block = damagedBlocks_.front();
  f.detail = damagedBlocks_.size() == 1
                 ? px::say(px::Phrase::kGoneWithBlock, missing, damagedBlocks_.front())
                 : px::say(px::Phrase::kGoneWithBlocks, missing, static_cast<std::int64_t>(damagedBlocks_.size()),
                           damagedBlocks_.front());
}

void Salvage::noteKeyOrder(std::span<const std::uint8_t> previousKey, std::span<const std::uint8_t> key,
                           const RecordAt& at, std::uint64_t ordinal, px::Findings& findings) {
  if (keys_->compare(previousKey.data(), key.data()) != px::KeyOrderResult::kGreater) return;
  ++reordered_;
  px::Finding& f = findings.add(px::FindingKind::kKeyOrder, db_.fileName(), px::say(px::Phrase::kKeyAbovePrevious),
                                px::say(px::Phrase::kLowerKey));
  f.block = at.block;
  if (ordinal != kNoOrdinal) f.record = static_cast<std::int64_t>(ordinal);
  f.detail = px::say(px::Phrase::kRebuildPlacesRecord);
}

namespace {

// Records met in key order: each is kept, or repeats the key of the one kept before it.
class RepeatedKeys {
 public:
  bool keeps(std::span<const std::uint8_t> key) {
    const bool repeated = !first_ && px::compareKeyBytes(key, previous_) == 0;
    first_ = false;
    if (!repeated) previous_.assign(key.begin(), key.end());
    return !repeated;
  }

 private:
  std::vector<std::uint8_t> previous_;
  bool first_ = true;
};

// An entry of the sort: `carried` bytes of the record (its key leads it), then its place.
RecordAt placeInEntry(std::span<const std::uint8_t> entry, std::size_t carried) {
  RecordAt at;
  std::memcpy(&at.block, entry.data() + carried, sizeof at.block);
  std::memcpy(&at.slot, entry.data() + carried + sizeof at.block, sizeof at.slot);
  return at;
}

// Bytes of an entry that carries `carried` bytes of its record.
constexpr std::size_t entryBytes(std::size_t carried) { return carried + 2 * sizeof(std::uint32_t); }

std::uint64_t hashOfKey(std::span<const std::uint8_t> key) {
  std::uint64_t h = 14695981039346656037u;  // FNV-1a
  for (const std::uint8_t b : key) h = (h ^ b) * 1099511628211u;
  return h;
}

}  // namespace

px::Status Salvage::orderByKey(px::Findings& findings) {
  // Ascending already, each key once: the common case, nothing to do.
  // Keys repeated next to each other were set aside on the way; others meet once in order.
  if (reordered_ == 0) return px::Status::success();
  // Equal keys come side by side, the earliest (chain first) in front: it stays.
  KeptRecords sorted;
  RepeatedKeys repeats;
  const OrderedRecordFn take = [&](const RecordAt& at, std::span<const std::uint8_t> key) {
    if (repeats.keeps(key)) sorted.add(at);
    else noteDuplicate(at, findings);
  };
  // A few stretches in order (blocks swapped, a lost block's rows): merged as they are.
  constexpr std::size_t kMaxStretches = 64;
  if (mergeOrderedStretches(db_, *keys_, kept_, kMaxStretches, take)) {
    kept_ = std::move(sorted);
    return px::Status::success();
  }
  // Otherwise through a sort. Without a need for the order (and no lost rows to place in it), only
  // the repeats are found, and the records stay in the table's order.
  if (!sort_.keptInOrder && lostRows_.empty()) return setAsideRepeatedKeys(findings);
  return sortKept(findings);
}

px::Status Salvage::sortKept(px::Findings& findings) {
  const std::size_t keySize = db_.layout().keySize();
  // Each kept record's key and place, sorted stably (equal keys keep the chain's order) by the
  // table's collation: in memory when they fit the setting, else through runs in a folder.
  // A rebuild of records scattered in short stretches sorts the records themselves (the key leads
  // each record), and reads them back in order from the sorted rows: not one by one from all over
  // the table, a window read for every few. Long stretches are read back from the table at a window
  // a stretch, for less than the records' bytes cost through the sort.
  constexpr std::uint64_t kCarriedBelowStretch = 128;  // records a stretch in order, on average
  const bool carry = sort_.carryRecords && sort_.folder && kept_.size() < kCarriedBelowStretch * (reordered_ + 1);
  const std::size_t carried = carry ? db_.layout().recordSize() : keySize;
  const std::size_t entrySize = entryBytes(carried);
  // Prefixes make the sort faster and each entry dearer: with no folder for runs, a sort past the
  // setting goes without them, in what the entries alone need.
  bool prefixed = true;
  std::size_t needed = static_cast<std::size_t>(kept_.size()) * ExternalSorter::bytesPerEntry(entrySize, true);
  std::size_t memory = std::min(needed, sort_.memoryBytes);
  std::string folder;
  if (needed > sort_.memoryBytes || carry) {
    if (sort_.folder) {
      if (px::Status s = sort_.folder(folder); !s.ok()) return s;
    } else {
      prefixed = false;
      needed = static_cast<std::size_t>(kept_.size()) * ExternalSorter::bytesPerEntry(entrySize, false);
      memory = needed;
    }
  }
  std::unique_ptr<SortedRows> rows;
  if (carry) rows = std::make_unique<SortedRows>(sortFileSystem(), folder + "/sorted-rows", db_.layout());
  ExternalSorter sorter = collationSorter(folder, entrySize, memory, prefixed);
  if (px::Status s = addKeptTo(sorter, carried, [](std::span<const std::uint8_t>) { return true; }); !s.ok())
    return s;
  KeptRecords sorted;
  RepeatedKeys repeats;
  px::Status written;
  std::uint64_t sortedAt = 0;
  const px::Status merged = sorter.finish([&](std::span<const std::uint8_t> e) {
    const RecordAt at = placeInEntry(e, carried);
    if (!repeats.keeps(e.first(keySize))) {
      noteDuplicate(at, findings);
      return true;
    }
    if (!rows) {
      sorted.add(at);
      return true;
    }
    // Kept: its bytes go on in the sorted rows, and it is named by its place there.
    sorted.add(RecordAt{kSortedRowsBlock, static_cast<std::uint32_t>(sortedAt++)});
    written = rows->append(e.first(carried));
    return written.ok();
  });
  if (!merged.ok()) return merged;
  if (!written.ok()) return written;
  if (rows) {
    if (px::Status s = rows->finishWriting(); !s.ok()) return s;
    sortedRows_ = std::move(rows);
  }
  kept_ = std::move(sorted);
  return px::Status::success();
}

px::Status Salvage::setAsideRepeatedKeys(px::Findings& findings) {
  const std::size_t keySize = db_.layout().keySize();
  const std::size_t entrySize = entryBytes(keySize);
  const std::size_t needed = static_cast<std::size_t>(kept_.size()) * ExternalSorter::bytesPerEntry(entrySize, true);
  // Past the setting: runs in the folder, where there is one. A check that may write nothing
  // sorts in passes instead, each taking the keys of one share of their hashes (equal keys meet
  // in one pass), so that its memory stays within the setting too.
  std::string folder;
  std::uint64_t passes = 1;
  if (needed > sort_.memoryBytes) {
    if (sort_.folder) {
      if (px::Status s = sort_.folder(folder); !s.ok()) return s;
    } else {
      // A fifth of room to spare for shares a little above their average.
      const std::uint64_t share = std::max<std::uint64_t>(1, sort_.memoryBytes / 5 * 4);
      passes = (needed + share - 1) / share;
    }
  }
  std::unordered_set<std::uint64_t> repeated;  // places of the records that repeat a key
  const auto placeOf = [](const RecordAt& at) { return std::uint64_t{at.block} << 32 | at.slot; };
  for (std::uint64_t pass = 0; pass < passes; ++pass) {
    ExternalSorter sorter = collationSorter(folder, entrySize, std::min(needed, sort_.memoryBytes), true);
    const auto inPass = [&](std::span<const std::uint8_t> key) { return passes == 1 || hashOfKey(key) % passes == pass; };
    if (px::Status s = addKeptTo(sorter, keySize, inPass); !s.ok()) return s;
    RepeatedKeys repeats;
    const px::Status merged = sorter.finish([&](std::span<const std::uint8_t> e) {
      if (repeats.keeps(e.first(keySize))) return true;
      const RecordAt at = placeInEntry(e, keySize);
      noteDuplicate(at, findings);
      repeated.insert(placeOf(at));
      return true;
    });
    if (!merged.ok()) return merged;
  }
  if (repeated.empty()) return px::Status::success();
  KeptRecords rest;
  for (const KeptRecords::Run& run : kept_.runs())
    for (std::uint32_t slot = run.firstSlot; slot < run.firstSlot + run.count; ++slot)
      if (!repeated.contains(placeOf(RecordAt{run.block, slot}))) rest.add(RecordAt{run.block, slot});
  kept_ = std::move(rest);
  return px::Status::success();
}

px::FileSystem& Salvage::sortFileSystem() const {
  return sort_.fileSystem != nullptr ? *sort_.fileSystem : db_.fileSystem();
}

ExternalSorter Salvage::collationSorter(const std::string& folder, std::size_t entrySize, std::size_t memory,
                                        bool prefixed) const {
  const px::KeyComparer* keys = &*keys_;  // the salvage's: it outlives the sort
  return ExternalSorter(
      sortFileSystem(), folder, entrySize,
      [keys](const std::uint8_t* a, const std::uint8_t* b) { return keys->collate(a, b) < 0; }, memory,
      prefixed ? ExternalSorter::Prefix([keys](const std::uint8_t* entry) { return keys->sortPrefix(entry); })
               : ExternalSorter::Prefix());
}

px::Status Salvage::addKeptTo(ExternalSorter& sorter, std::size_t carried,
                              const std::function<bool(std::span<const std::uint8_t> key)>& wanted) const {
  const std::size_t keySize = db_.layout().keySize();
  std::vector<std::uint8_t> entry(entryBytes(carried));
  for (const KeptRecords::Run& run : kept_.runs())
    for (std::uint32_t slot = run.firstSlot; slot < run.firstSlot + run.count; ++slot) {
      const std::span<const std::uint8_t> bytes = db_.record(run.block, slot).bytes();
      if (!wanted(bytes.first(keySize))) continue;
      std::memcpy(entry.data(), bytes.data(), carried);
      std::memcpy(entry.data() + carried, &run.block, sizeof run.block);
      std::memcpy(entry.data() + carried + sizeof run.block, &slot, sizeof slot);
      if (px::Status s = sorter.add(entry); !s.ok()) return s;
    }
  return px::Status::success();
}

px::RecordView Salvage::keptRecord(std::uint32_t block, std::uint32_t slot) const {
  if (block == kSortedRowsBlock && sortedRows_) return sortedRows_->row(slot);
  return db_.record(block, slot);
}

px::Status Salvage::sortedRowsError() const {
  return sortedRows_ ? sortedRows_->readError() : px::Status::success();
}

void Salvage::dropSortedRows() { sortedRows_.reset(); }

void Salvage::placeLostRows(px::Findings& findings) {
  if (lostRows_.empty()) return;
  // The kept rows are in the table's own order; a row of a lost block goes where the order is
  // certain of it. Where the collation cannot tell (case, accents, punctuation), it cannot. The
  // place is searched among the runs' first keys (in memory for whole blocks), then in one block.
  const px::KeyComparer& keys = *keys_;
  const std::size_t keySize = db_.layout().keySize();
  const std::vector<KeptRecords::Run>& runs = kept_.runs();
  const auto keyOf = [&](std::uint32_t block, std::uint32_t slot) {
    // A block without a row count keeps no first key: its rows are read.
    const std::span<const std::uint8_t> first =
        slot == 0 && block != kSortedRowsBlock ? db_.firstKey(block) : std::span<const std::uint8_t>();
    return !first.empty() ? first.data() : keptRecord(block, slot).key().data();
  };
  std::vector<std::uint8_t> runFirstKeys(runs.size() * keySize);
  std::vector<std::uint64_t> runStart(runs.size() + 1, 0);
  for (std::size_t r = 0; r < runs.size(); ++r) {
    std::memcpy(runFirstKeys.data() + r * keySize, keyOf(runs[r].block, runs[r].firstSlot), keySize);
    runStart[r + 1] = runStart[r] + runs[r].count;
  }
  const auto runKey = [&](std::size_t r) { return runFirstKeys.data() + r * keySize; };
  // The key of the kept record with index i, and whether a row with `key` may stand before it: not
  // below the record before (equal is a key violation, set aside later), not above the one after.
  const auto keyAt = [&](std::uint64_t i) {
    const std::size_t r = static_cast<std::size_t>(std::upper_bound(runStart.begin(), runStart.end(), i) - runStart.begin()) - 1;
    return keyOf(runs[r].block, runs[r].firstSlot + static_cast<std::uint32_t>(i - runStart[r]));
  };
  const auto fitsBetween = [&](std::uint64_t i, const std::uint8_t* key) {
    if (i > 0 && keys.compare(keyAt(i - 1), key) == px::KeyOrderResult::kGreater) return false;
    if (i >= runStart[runs.size()]) return true;
    const px::KeyOrderResult next = keys.compare(key, keyAt(i));
    return next == px::KeyOrderResult::kLess || next == px::KeyOrderResult::kUnknown;
  };
  // The runs a row's place is searched among. A run whose first key holds bytes the order gives no
  // place and cannot be weighed against either neighbour's (another table's bytes kept from a
  // damaged block) says nothing of any row's place: rows are placed as if it were not there, after
  // it when no other run is left. Under an order this library does not know, no run is skipped.
  const auto holdsUnplacedByte = [&](const std::uint8_t* k) {
    for (std::size_t f = 0; f < db_.header().keyFields && f < db_.layout().slots().size(); ++f) {
      const px::FieldSlot& slot = db_.layout().slots()[f];
      if (slot.type != px::FieldType::kAlpha) continue;
      for (std::size_t i = 0; i < slot.size && k[slot.offset + i] != 0; ++i)
        if (keys.collation().weight(k[slot.offset + i]) == px::Collation::kUnsure) return true;
    }
    return false;
  };
  std::vector<std::size_t> placeable;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const bool weighed =
        (r > 0 && keys.compare(runKey(r - 1), runKey(r)) != px::KeyOrderResult::kUnknown) ||
        (r + 1 < runs.size() && keys.compare(runKey(r), runKey(r + 1)) != px::KeyOrderResult::kUnknown);
    if (weighed || !keys.collation().known() || !holdsUnplacedByte(runKey(r))) placeable.push_back(r);
  }
  struct Place {
    std::uint64_t before;  // the row goes before the kept record with this index
    RecordAt at;
    std::vector<std::uint8_t> key;
    bool duplicate;  // its key is the one of the kept record before its place
  };
  std::vector<Place> places;
  for (const RecordAt& row : lostRows_) {
    const std::span<const std::uint8_t> k = db_.record(row.block, row.slot).key();
    std::vector<std::uint8_t> key(k.begin(), k.end());
    // The first run whose first key is above the row's, then the first record of the run before.
    bool sure = true;
    std::size_t lo = 0, hi = placeable.size();
    while (sure && lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const px::KeyOrderResult r = keys.compare(runKey(placeable[mid]), key.data());
      if (r == px::KeyOrderResult::kUnknown) sure = false;
      else if (r == px::KeyOrderResult::kGreater) hi = mid;
      else lo = mid + 1;  // equal keys: after the kept row, which then stays (key violation)
    }
    const std::uint64_t gapEnd = lo < placeable.size() ? runStart[placeable[lo]] : runStart[runs.size()];
    const std::uint64_t gapStart = lo > 0 ? runStart[placeable[lo - 1] + 1] : 0;
    std::uint64_t before = gapEnd;
    if (sure && lo > 0) {
      const std::size_t runIndex = placeable[lo - 1];
      const KeptRecords::Run& run = runs[runIndex];
      std::uint32_t s = 1, e = run.count;  // its first record is not above the row's
      while (sure && s < e) {
        const std::uint32_t mid = s + (e - s) / 2;
        const px::KeyOrderResult r = keys.compare(keyOf(run.block, run.firstSlot + mid), key.data());
        if (r == px::KeyOrderResult::kUnknown) sure = false;
        else if (r == px::KeyOrderResult::kGreater) e = mid;
        else s = mid + 1;
      }
      before = runStart[runIndex] + s;
    }
    // Runs skipped over lie between the two edges of the gap, and the order may still weigh the row
    // against their records: the row stands at whichever edge both its neighbours allow.
    if (sure && !fitsBetween(before, key.data())) {
      const bool atEdge = before == gapStart || before == gapEnd;
      const std::uint64_t other = before == gapStart ? gapEnd : gapStart;
      if (atEdge && gapStart != gapEnd && fitsBetween(other, key.data())) before = other;
      else sure = false;
    }
    if (sure) {
      const bool duplicate = before > 0 && std::memcmp(keyAt(before - 1), key.data(), keySize) == 0;
      places.push_back(Place{before, row, std::move(key), duplicate});
      continue;
    }
    setAside_.push_back(SetAside{row, Fate::kProblem, SetAsideReason::kCannotPlace, -1, {}});
    px::Finding& f = findings.add(px::FindingKind::kKeyOrder, db_.fileName(), px::say(px::Phrase::kPlaceInKeyOrder),
                                  px::say(px::Phrase::kRecordOfLostBlock));
    f.block = row.block;
    f.detail = px::say(px::Phrase::kSortOrderCannotPlace);
  }
  std::stable_sort(places.begin(), places.end(), [&](const Place& a, const Place& b) {
    return a.before != b.before ? a.before < b.before : keys.collate(a.key.data(), b.key.data()) < 0;
  });
  KeptRecords merged;
  std::size_t next = 0;
  std::uint64_t index = 0;
  const auto placeUpTo = [&](std::uint64_t i) {
    for (; next < places.size() && places[next].before == i; ++next) {
      const Place& p = places[next];
      const bool repeatsLost = next > 0 && places[next - 1].before == i && places[next - 1].key == p.key;
      if (p.duplicate || repeatsLost) noteDuplicate(p.at, findings);
      else merged.add(p.at);
    }
  };
  for (const KeptRecords::Run& run : runs)
    for (std::uint32_t i = 0; i < run.count; ++i, ++index) {
      placeUpTo(index);
      merged.add(RecordAt{run.block, run.firstSlot + i});
    }
  placeUpTo(index);
  kept_ = std::move(merged);
  lostRows_.clear();
}

void Salvage::noteDuplicate(const RecordAt& at, px::Findings& findings) {
  setAside_.push_back(SetAside{at, Fate::kKeyViolation, SetAsideReason::kDuplicateKey, -1, {}});
  px::Finding& f = findings.add(px::FindingKind::kDuplicateKey, db_.fileName(), px::say(px::Phrase::kKeyOfItsOwn),
                                px::say(px::Phrase::kKeyOfEarlierRecord));
  f.block = at.block;
  if (const std::uint64_t o = ordinalOf(at); o != kNoOrdinal) f.record = static_cast<std::int64_t>(o);
}

}  // namespace vell
