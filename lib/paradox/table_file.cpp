#include "paradox/table_file.h"

#include <algorithm>
#include <cstring>

#include "crypt.h"
#include "paradox/key_compare.h"

namespace px {

namespace {
Code codeForUnusableHeader(const Findings& f) {
  if (f.has(FindingKind::kVersionUnsupported)) return Code::kUnsupportedVersion;
  if (f.has(FindingKind::kNotParadox)) return Code::kNotParadox;
  if (f.has(FindingKind::kFieldTypeInvalid) || f.has(FindingKind::kFieldSizeInvalid) ||
      f.has(FindingKind::kFieldCountInvalid))
    return Code::kFieldDescriptionsDamaged;
  return Code::kHeaderDamaged;
}
}  // namespace

std::string TableFile::fileName() const { return baseName(path_); }

std::span<const std::uint8_t> TableFile::rawHeader() const {
  return {head_.data(), std::min<std::size_t>(head_.size(), header_.headerSize)};
}

namespace {
Status readHead(const InputFile& file, FileHead& out) {
  out = FileHead{};
  out.fileSize = file.size();
  out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), FileHead::kHeadBytes)));
  std::size_t got = 0;
  if (Status s = file.readAt(0, out.bytes, got); !s.ok()) return s;
  out.bytes.resize(got);
  // A header's first byte is seldom zero: the look stops at the first byte that is not.
  out.allZero = std::find_if(out.bytes.begin(), out.bytes.end(), [](std::uint8_t b) { return b != 0; }) ==
                out.bytes.end();
  // A zero head may still have data after it (a wiped header): look on until a byte is not zero.
  std::vector<std::uint8_t> chunk;
  if (out.allZero && got < file.size()) chunk.resize(std::size_t{1} << 20);
  for (std::uint64_t at = got; out.allZero && at < file.size(); at += chunk.size()) {
    std::size_t n = 0;
    if (Status s = file.readAt(at, chunk, n); !s.ok()) return s;
    if (n == 0) break;
    out.allZero = allZeroBytes(chunk.data(), n);
  }
  return Status::success();
}

// Blocks whose 6-byte block header is in the file, at most 65535.
std::uint32_t physicalBlockCount(std::uint64_t fileSize, std::uint32_t headerSize, std::uint32_t blockSize) {
  const std::uint64_t body = fileSize > headerSize ? fileSize - headerSize : 0;
  std::uint64_t physical = (body + blockSize - 1) / blockSize;
  if (physical > 0 && (body - (physical - 1) * blockSize) < kBlockHeaderSize) --physical;  // a stub too short for a block header
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(physical, 0xFFFF));
}

// Another table's header over this file's blocks: its structure, and this file's counters where the
// file's own header still agrees on the sizes the counters depend on.
Header structureOver(const Header& other, const FileHead& head) {
  Header h = other;
  const std::uint8_t* p = head.bytes.data();
  const bool agrees = head.bytes.size() >= 0x58 && le16(p) == other.recordSize && le16(p + 2) == other.headerSize &&
                      p[5] == other.blockSizeKb;
  h.numRecords = agrees ? le32(p + 0x06) : 0;
  h.usedBlocks = agrees ? le16(p + 0x0A) : 0;
  h.fileBlocks = agrees ? le16(p + 0x0C)
                        : static_cast<std::uint16_t>(physicalBlockCount(head.fileSize, other.headerSize, other.blockSize()));
  h.firstBlock = agrees ? le16(p + 0x0E) : 0;
  h.lastBlock = agrees ? le16(p + 0x10) : 0;
  h.firstFreeBlock = agrees ? le16(p + 0x4D) : 0;
  h.autoInc = agrees ? le32(p + 0x49) : 0;
  return h;
}
}  // namespace

Status readFileHead(FileSystem& fileSystem, const std::string& path, FileHead& out) {
  InputFile file;
  if (Status s = InputFile::open(fileSystem, path, file); !s.ok()) return s;
  return readHead(file, out);
}

Status TableFile::open(const std::string& path, FileKind expected, TableFile& out,
                       const OpenOptions& options) {
  out = TableFile();
  out.path_ = path;
  out.fileSystem_ = options.fileSystem;
  out.findings_ = std::make_unique<Findings>(options.maxFindings);
  InputFile file;
  if (Status s = InputFile::open(*options.fileSystem, path, file); !s.ok()) return s;
  FileHead head;
  if (Status s = readHead(file, head); !s.ok()) return s;
  out.size_ = head.fileSize;
  const std::string name = out.fileName();
  std::optional<Header> h;
  if (options.structure != nullptr) {
    h = structureOver(options.structure->header(), head);
    const std::span<const std::uint8_t> theirs = options.structure->rawHeader();
    head.bytes.assign(theirs.begin(), theirs.end());
  } else {
    h = parseHeader(head, expected, name, out.findings_.get());
  }
  out.head_ = std::move(head.bytes);
  if (!h) {
    const auto& list = out.findings_->list();
    return Status::failure(codeForUnusableHeader(*out.findings_), name,
                           list.empty() ? "header unusable" : list.front().message());
  }
  out.header_ = std::move(*h);
  out.layout_ = RecordLayout(out.header_);
  if (options.judgeRows) out.screen_ = RowScreen(out.layout_);
  const std::uint32_t bs = out.header_.blockSize();
  // The header is plain; the blocks of a protected table come out of the cache decrypted.
  out.cache_.attach(std::move(file), out.header_.headerSize, bs,
                    physicalBlockCount(out.size_, out.header_.headerSize, bs), out.header_.encryptionKey());
  out.walk(options);
  return Status::success();
}

Status TableFile::describedBy(const std::string& path, std::vector<std::uint8_t> header, TableFile& out) {
  out = TableFile();
  out.path_ = path;
  FileHead head;
  head.fileSize = header.size();
  head.bytes = std::move(header);
  std::optional<Header> h = parseHeader(head, FileKind::kTable, out.fileName(), out.findings_.get());
  if (!h) return Status::failure(codeForUnusableHeader(*out.findings_), out.fileName(), "header unusable");
  out.head_ = std::move(head.bytes);
  out.header_ = std::move(*h);
  out.layout_ = RecordLayout(out.header_);
  return Status::success();
}

// The passes over the blocks, in order: each block's own header, the file's size and how near the
// format's limit it is, the chain, the free list, the blocks in neither, then the header's
// counters against what the passes found.
void TableFile::walk(const OpenOptions& options) {
  readBlockHeaders(options);
  checkFileSize();
  noteBlockLimit();
  followChain();
  followFreeList();
  markLostBlocks();
  checkCounters();
  if (options.reportSlack) noteStaleSlack();
}

std::uint32_t TableFile::rowsPerBlock() const {
  const std::uint32_t rs = layout_.recordSize();
  return rs ? (header_.blockSize() - static_cast<std::uint32_t>(kBlockHeaderSize)) / rs : 0;
}

// Every block by position: its links, the rows its lastOffset declares and how many of them the
// file holds, whether bytes follow them; and, for a pass that needs them, what the rows are worth.
void TableFile::readBlockHeaders(const OpenOptions& options) {
  const std::uint32_t bs = header_.blockSize();
  const std::uint32_t physical = physicalBlockCount(size_, header_.headerSize, bs);
  blocks_.resize(physical);
  if (options.judgeRows && header_.keyFields > 0 && layout_.recordSize() > 0)
    edgeKeys_.assign(std::size_t{physical} * 2 * layout_.keySize(), 0);
  const KeyComparer keyOrder(layout_, layout_.keyFields(), header_.sortOrder, header_.sortOrderName);
  // What is learnt of a block comes from its own bytes and goes to its own BlockInfo and edge
  // keys, so the windows may be visited on several threads.
  cache_.visitWindows([&](std::uint32_t first, std::uint32_t count, const std::uint8_t* bytes) {
    for (std::uint32_t i = 0; i < count; ++i)
      readBlockHeader(first + i, bytes + std::size_t{i} * bs, options, keyOrder);
  });
}

void TableFile::readBlockHeader(std::uint32_t n, const std::uint8_t* p, const OpenOptions& options,
                                const KeyComparer& keyOrder) {
  const std::uint32_t bs = header_.blockSize();
  const std::uint32_t rs = layout_.recordSize();
  const std::uint32_t cap = rowsPerBlock();
  BlockInfo& b = blocks_[n - 1];
  const std::size_t at = blockStart(n);
  b.number = n;
  b.bytesPresent = static_cast<std::uint32_t>(std::min<std::uint64_t>(bs, size_ - at));
  b.links.next = le16(p);
  b.links.prev = le16(p + 2);
  b.links.lastOffset = static_cast<std::int16_t>(le16(p + 4));
  const int lo = b.links.lastOffset;
  // A zero header reads as "one row"; only a lone block holding one record really has it. On
  // any other block it is what a wipe leaves, so its count of rows says nothing.
  const bool zeroHeader = allZeroBytes(p, kBlockHeaderSize);
  const bool loneBlock = n == header_.firstBlock && n == header_.lastBlock && header_.numRecords <= 1;
  // A table of one blank record is a lone block of nothing but zero bytes: that is no wipe.
  b.wiped = zeroHeader && allZeroBytes(p, b.bytesPresent) && !(loneBlock && header_.numRecords == 1);
  if (zeroHeader && (b.wiped || !loneBlock)) {
    // lastOffsetValid stays false
  } else if (rs > 0 && lo == -static_cast<int>(rs)) {
    b.lastOffsetValid = true;
    b.declaredRecords = 0;
  } else if (rs > 0 && lo >= 0 && lo % static_cast<int>(rs) == 0 &&
             static_cast<std::uint32_t>(lo) / rs < cap) {
    b.lastOffsetValid = true;
    b.declaredRecords = static_cast<std::uint32_t>(lo) / rs + 1;
  }
  const std::uint32_t fit = b.bytesPresent > kBlockHeaderSize && rs > 0
                                ? (b.bytesPresent - static_cast<std::uint32_t>(kBlockHeaderSize)) / rs
                                : 0;
  b.readableRecords = std::min(b.declaredRecords, fit);
  const std::size_t used = kBlockHeaderSize + std::size_t{b.readableRecords} * rs;
  b.staleTail = !allZeroBytes(p + std::min<std::size_t>(used, b.bytesPresent),
                              b.bytesPresent - std::min<std::size_t>(used, b.bytesPresent));
  if (options.judgeRows) summarize(b, p, keyOrder);
}

// The file's size against the header's block count. A last block cut short is the chain's to
// judge (it knows whether its used part is there).
void TableFile::checkFileSize() {
  const Header& h = header_;
  const std::uint32_t physical = physicalBlocks();
  const std::uint64_t expectedSize = std::uint64_t{h.headerSize} + std::uint64_t{h.fileBlocks} * h.blockSize();
  if (size_ == expectedSize) return;
  const bool shortLast = h.fileBlocks > 0 && physical == h.fileBlocks && size_ < expectedSize;
  if (shortLast) return;
  // Shorter or longer, the header's count is what is wrong here: the blocks of the chain that the
  // file lacks are the chain's to judge, and the rows they held the salvage's to count.
  Finding& x = findings_->add(FindingKind::kFileSizeMismatch, fileName(),
                              say(Phrase::kSizeOfHeaderAndBlocks, static_cast<std::int64_t>(expectedSize), h.fileBlocks),
                              say(Phrase::kSizeInBlocks, static_cast<std::int64_t>(size_), physical));
  x.offset = 0x0C;
}

// The data chain from the header's first block, each block once.
void TableFile::followChain() {
  Findings& f = *findings_;
  const std::string name = fileName();
  const Header& h = header_;
  const std::uint32_t physical = physicalBlocks();
  std::uint32_t prev = 0;
  std::uint32_t cur = h.firstBlock;
  if (cur == 0 && h.numRecords > 0 && physical > 0) {
    Finding& x = f.add(FindingKind::kFirstBlockInvalid, name, say(Phrase::kBlockWithin, 1, physical), number(0));
    x.offset = 0x0E;
  }
  if (cur > physical) {
    Finding& x = f.add(FindingKind::kFirstBlockInvalid, name, say(Phrase::kBlockWithin, 1, physical), number(cur));
    x.offset = 0x0E;
    cur = 0;
  }
  while (cur != 0) {
    if (cur > physical) {
      Finding& x = f.add(h.fileBlocks >= cur ? FindingKind::kBlockTruncated : FindingKind::kLinkPastEnd, name,
                         say(Phrase::kBlockWithin, 1, physical), number(cur));
      x.block = prev;
      x.offset = blockStart(prev);
      x.detail = say(Phrase::kNextBlockLink);
      break;
    }
    BlockInfo& b = blocks_[cur - 1];
    if (b.role != BlockRole::kLost) {
      Finding& x = f.add(FindingKind::kChainLoop, name, say(Phrase::kBlockNotYetInChain), say(Phrase::kBlock, cur));
      x.block = prev;
      x.offset = blockStart(prev);
      break;
    }
    b.role = BlockRole::kChain;
    b.chainPosition = static_cast<std::uint32_t>(chain_.size());
    checkChainBlock(b, prev);
    chain_.push_back(cur);
    chainRecords_ += b.readableRecords;
    prev = cur;
    cur = b.links.next;
  }
  checkLastBlock();
}

// A block of the chain: its back link, its lastOffset, and whether the file holds its rows.
void TableFile::checkChainBlock(const BlockInfo& b, std::uint32_t prev) {
  Findings& f = *findings_;  // the file's name only when there is a finding: this runs for every block
  const std::uint32_t rs = layout_.recordSize();
  if (b.links.prev != prev) {
    Finding& x = f.add(FindingKind::kPrevLinkMismatch, fileName(), number(prev), number(b.links.prev));
    x.block = b.number;
    x.offset = blockStart(b.number) + 2;
  }
  if (b.wiped) {
    Finding& x = f.add(FindingKind::kBlockWiped, fileName(), say(Phrase::kHeaderAndRows), say(Phrase::kZeroBytesOnly));
    x.block = b.number;
    x.offset = blockStart(b.number);
  } else if (!b.lastOffsetValid) {
    Finding& x =
        f.add(FindingKind::kLastOffsetInvalid, fileName(),
              say(Phrase::kLastOffsetValues, std::int64_t{rowsPerBlock()} * rs, rs), number(b.links.lastOffset));
    x.block = b.number;
    x.offset = blockStart(b.number) + 4;
  } else if (b.readableRecords < b.declaredRecords) {
    Finding& x = f.add(FindingKind::kBlockTruncated, fileName(), say(Phrase::kRecordsInFile, b.declaredRecords),
                       number(b.readableRecords));
    x.block = b.number;
  } else if (b.bytesPresent < header_.blockSize()) {
    Finding& x = f.add(FindingKind::kFileEndsInsideBlock, fileName(), say(Phrase::kBytes, header_.blockSize()),
                       say(Phrase::kUsedPartThere, b.bytesPresent));
    x.block = b.number;
  }
}

// The header's last block against where the chain ends.
void TableFile::checkLastBlock() {
  const Header& h = header_;
  if (!chain_.empty() && h.lastBlock != chain_.back()) {
    Finding& x = findings_->add(FindingKind::kLastBlockMismatch, fileName(),
                                say(Phrase::kWhereChainEnds, chain_.back()), number(h.lastBlock));
    x.offset = 0x10;
  }
  if (chain_.empty() && h.lastBlock != 0 && h.lastBlock > physicalBlocks()) {
    Finding& x =
        findings_->add(FindingKind::kLastBlockMismatch, fileName(), say(Phrase::kNoChain), number(h.lastBlock));
    x.offset = 0x10;
  }
}

// The free list from the header's first free block; it must not reach into the chain.
void TableFile::followFreeList() {
  Findings& f = *findings_;
  const std::string name = fileName();
  const std::uint32_t physical = physicalBlocks();
  std::uint32_t cur = header_.firstFreeBlock;
  std::uint32_t prev = 0;
  while (cur != 0) {
    if (cur > physical) {
      Finding& x = f.add(FindingKind::kFreeListDamaged, name, say(Phrase::kBlockWithin, 1, physical), number(cur));
      x.block = prev;
      x.offset = prev ? blockStart(prev) : 0x4D;
      break;
    }
    BlockInfo& b = blocks_[cur - 1];
    if (b.role == BlockRole::kChain) {
      Finding& x = f.add(FindingKind::kBlockLinkedTwice, name, say(Phrase::kBlockNotInChain),
                         say(Phrase::kBlockOnFreeList, cur));
      x.block = cur;
      break;
    }
    if (b.role == BlockRole::kFree) {
      Finding& x = f.add(FindingKind::kFreeListDamaged, name, say(Phrase::kBlockNotYetOnFreeList),
                         say(Phrase::kBlockAgain, cur));
      x.block = prev;
      break;
    }
    // A block goes on the free list when it empties. One whose own count says it holds rows,
    // while the header counts records the chain does not hold, is a data block the list ran into
    // (a swapped or redirected link): it and the blocks after it are lost, not free.
    if (b.lastOffsetValid && b.declaredRecords > 0 && header_.numRecords > chainRecords_) {
      Finding& x = f.add(FindingKind::kFreeListDamaged, name, say(Phrase::kEmptyBlock),
                         say(Phrase::kBlockHoldingRows, cur, b.declaredRecords));
      x.block = prev;
      break;
    }
    b.role = BlockRole::kFree;
    freeList_.push_back(cur);
    prev = cur;
    cur = b.links.next;
  }
  if (!freeList_.empty()) {
    Finding& x = f.add(FindingKind::kFreeBlocksPresent, name, {},
                       say(Phrase::kBlocks, static_cast<std::int64_t>(freeList_.size())));
    x.block = freeList_.front();
  }
}

// Blocks neither in the chain nor free. An all-zero one is a note and holds no rows (whether
// records were lost with it is for the table's other evidence to say).
void TableFile::markLostBlocks() {
  const std::string name = fileName();
  for (BlockInfo& b : blocks_) {
    if (b.role != BlockRole::kLost) continue;
    const bool allZero = b.wiped;
    Finding& x = findings_->add(FindingKind::kBlockLost, name, say(Phrase::kInChainOrFreeList),
                                allZero ? say(Phrase::kEmptyBlock) : say(Phrase::kRecordsInBlock, b.readableRecords));
    x.block = b.number;
    x.offset = blockStart(b.number);
    if (allZero) x.severity = Severity::kNote;
  }
}

void TableFile::checkCounters() {
  Findings& f = *findings_;
  const std::string name = fileName();
  const Header& h = header_;
  if (chainRecords_ != h.numRecords) {
    Finding& x = f.add(FindingKind::kRecordCountMismatch, name,
                       say(Phrase::kRecordsInChain, static_cast<std::int64_t>(chainRecords_)), number(h.numRecords));
    x.offset = 0x06;
  }
  if (h.usedBlocks != h.fileBlocks && h.usedBlocks != chain_.size()) {
    Finding& x =
        f.add(FindingKind::kBlockCountMismatch, name,
              say(Phrase::kBlocksInUse, h.fileBlocks, static_cast<std::int64_t>(chain_.size())), number(h.usedBlocks));
    x.offset = 0x0A;
    x.severity = Severity::kNote;
  }
}

// Blocks are numbered by 16-bit words: a table with nearly 65,535 of them cannot grow much more.
void TableFile::noteBlockLimit() {
  constexpr std::uint32_t kBlockLimit = 0xFFFF;
  constexpr std::uint32_t kNearLimit = kBlockLimit - kBlockLimit / 16;
  const std::uint32_t blocks = physicalBlocks();
  if (!header_.isTableLike() || blocks < kNearLimit) return;
  Finding& x = findings_->add(FindingKind::kNearBlockLimit, fileName(), say(Phrase::kAtMostBlocks, kBlockLimit),
                              say(Phrase::kBlocksRoomLeft, blocks, kBlockLimit - blocks));
  x.offset = 0x0C;
}

// Stale bytes after the used part of chain blocks: one note per file.
void TableFile::noteStaleSlack() {
  std::uint32_t staleBlocks = 0, firstStale = 0;
  for (std::uint32_t n : chain_)
    if (blocks_[n - 1].staleTail && staleBlocks++ == 0) firstStale = n;
  if (staleBlocks > 0) {
    Finding& x = findings_->add(FindingKind::kStaleSlack, fileName(), {}, say(Phrase::kBlocks, staleBlocks));
    x.block = firstStale;
  }
}

void TableFile::summarize(BlockInfo& b, const std::uint8_t* block, const KeyComparer& keyOrder) {
  if (b.readableRecords == 0) return;
  const std::uint8_t* rows = block + kBlockHeaderSize;
  const std::uint32_t rs = layout_.recordSize();
  b.rowsFlawless = screen_.flawless(rows, b.readableRecords);
  for (std::size_t i = 0; i < layout_.fieldCount(); ++i) {
    if (layout_.slots()[i].type != FieldType::kAutoInc) continue;
    for (std::uint32_t r = 0; r < b.readableRecords; ++r)
      if (const auto v = decodeLong(rows + std::size_t{r} * rs + layout_.slots()[i].offset); v && *v > 0)
        b.maxAutoIncrement = std::max(b.maxAutoIncrement, static_cast<std::uint32_t>(*v));
  }
  if (edgeKeys_.empty()) return;
  const std::size_t ks = layout_.keySize();
  b.keysAscending = keyOrder.rises(rows, rs, b.readableRecords);
  std::uint8_t* edges = edgeKeys_.data() + std::size_t{b.number - 1} * 2 * ks;
  std::memcpy(edges, rows, ks);
  std::memcpy(edges + ks, rows + std::size_t{b.readableRecords - 1} * rs, ks);
}

void TableFile::checkRecords(Findings& out, bool values, bool keys) const {
  const std::string name = fileName();
  const bool keyed = keys && header_.fileType == FileType::kKeyedTable && layout_.keyFields() > 0;
  const KeyComparer cmp(layout_, layout_.keyFields(), header_.sortOrder, header_.sortOrderName);
  const std::uint8_t* prevKey = nullptr;
  std::int64_t maxAuto = 0;
  bool hasAuto = false;
  std::size_t reported = 0;
  forEachRecord([&](const RecordView& r, const RecordPos& pos) {
    if (values) {
      for (const std::size_t i : layout_.ruledFields()) {
        const ValueIssue issue = r.issue(i);
        if (issue == ValueIssue::kNone) continue;
        Finding& x = out.add(FindingKind::kFieldValueInvalid, name, {}, say(issuePhrase(issue)));
        x.block = pos.block;
        x.record = static_cast<std::int64_t>(pos.ordinal);
        x.field = static_cast<int>(i);
        x.offset = blockStart(pos.block) + kBlockHeaderSize + std::uint64_t{pos.slot} * layout_.recordSize() +
                   layout_.slots()[i].offset;
        if (issue == ValueIssue::kBcdDigits || issue == ValueIssue::kAlphaAfterNul ||
            issue == ValueIssue::kBcdHeader)
          x.severity = Severity::kNote;
        ++reported;
      }
    }
    if (keyed) {
      if (prevKey) {
        const KeyOrderResult c = cmp.compare(prevKey, r.bytes().data());
        if (c == KeyOrderResult::kEqual || c == KeyOrderResult::kGreater) {
          Finding& x = out.add(c == KeyOrderResult::kEqual ? FindingKind::kDuplicateKey : FindingKind::kKeyOrder, name,
                               say(Phrase::kKeyAbovePrevious),
                               say(c == KeyOrderResult::kEqual ? Phrase::kSameKey : Phrase::kLowerKey));
          x.block = pos.block;
          x.record = static_cast<std::int64_t>(pos.ordinal);
        }
      }
      prevKey = r.bytes().data();
    }
    for (std::size_t i = 0; i < layout_.fieldCount(); ++i) {
      if (layout_.slots()[i].type != FieldType::kAutoInc) continue;
      if (auto v = r.integer(i)) {
        hasAuto = true;
        maxAuto = std::max<std::int64_t>(maxAuto, *v);
      }
    }
    return true;
  });
  if (hasAuto && header_.isTableLike() && maxAuto > static_cast<std::int64_t>(header_.autoInc)) {
    Finding& x =
        out.add(FindingKind::kAutoIncBelowValues, name, say(Phrase::kAtLeast, maxAuto), number(header_.autoInc));
    x.offset = 0x49;
  }
}

}  // namespace px
