/*
 * Builds test tables through TableWriter and then damages exact bytes of them on disk. Building
 * feeds the rows held in memory first, then the generated rows, and maps the writer's file list
 * onto BuiltTable. Every damage function works straight on the disk through FileSystem::posix().
 * It reads the file afresh, finds a block (editBlock) or a record (locateRecord, then editBlock),
 * edits that region in the clear, and writes back only those bytes with patchFile. Because each
 * call rereads the file, multi-step edits such as swaps see the changes made by their earlier
 * steps.
 */
#include "support/fixture_builder.h"

#include <cstring>

#include "crypt.h"
#include "paradox/file_io.h"
#include "paradox/header.h"
#include "paradox/table_file.h"

namespace px::fixtures {

// ---- building ----

TableBuilder::TableBuilder(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) {}

TableBuilder& TableBuilder::version(std::uint8_t v) { structure_.versionId = v; return *this; }
TableBuilder& TableBuilder::blockSize(std::uint8_t kb) { structure_.blockSizeKb = kb; return *this; }
TableBuilder& TableBuilder::indexBlockSize(std::uint8_t kb) { structure_.indexBlockSizeKb = kb; return *this; }
TableBuilder& TableBuilder::codePage(std::uint16_t cp) { structure_.codePage = cp; return *this; }
TableBuilder& TableBuilder::sortOrder(std::uint8_t code, std::string name) {
  structure_.sortOrder = code;
  structure_.sortOrderName = std::move(name);
  return *this;
}
// A type and size with no size byte is stored as 0 here; build() is where TableWriter::create gets
// to judge it.
TableBuilder& TableBuilder::field(FieldType type, unsigned size, std::string name) {
  FieldDef f;
  f.type = type;
  f.sizeByte = sizeByteFor(type, size).value_or(0);
  f.name = std::move(name);
  structure_.fields.push_back(std::move(f));
  return *this;
}
TableBuilder& TableBuilder::key(std::uint16_t k) { structure_.keyFields = k; return *this; }
TableBuilder& TableBuilder::secondaryIndex(IndexSpec indexSpec) {
  structure_.secondaryIndexes.push_back(std::move(indexSpec));
  return *this;
}
TableBuilder& TableBuilder::encrypt(std::uint32_t key) { options_.encryptionKey = key; return *this; }
TableBuilder& TableBuilder::keyOrder(KeyOrder order) { options_.keyOrder = order; return *this; }
TableBuilder& TableBuilder::withoutPrimaryIndex() { options_.writePrimaryIndex = false; return *this; }
TableBuilder& TableBuilder::lowerCaseExtensions() { lowerCase_ = true; return *this; }
// Replaces the whole structure, so field(), key() and the like called later add to or change this
// copy.
TableBuilder& TableBuilder::structure(const TableStructure& s) { structure_ = s; return *this; }
TableBuilder& TableBuilder::options(const WriterOptions& o) { options_ = o; return *this; }
TableBuilder& TableBuilder::row(std::vector<Value> values) {
  rows_.push_back(std::move(values));
  return *this;
}
// Only the last call counts: the count and fill function are replaced, not added to.
TableBuilder& TableBuilder::rows(std::uint64_t count, std::function<void(std::uint64_t, RecordBuilder&)> fill) {
  generatedCount_ = count;
  fill_ = std::move(fill);
  return *this;
}

// out is cleared first, so on any failure the caller holds an empty BuiltTable. The writer is
// abandoned on every failure after it is created.
Status TableBuilder::build(BuiltTable& out) {
  out = BuiltTable{};
  const std::string dbPath = dir_ + "/" + name_ + (lowerCase_ ? ".db" : ".DB");
  WriterOptions opts = options_;
  if (opts.sync) opts.sync = false;  // test tables need no durability
  std::unique_ptr<TableWriter> w;
  Status s = TableWriter::create(dbPath, structure_, opts, w);
  if (!s.ok()) return s;
  RecordBuilder r(structure_.fields);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    r.clear();
    // Values past the structure's field count are ignored, and a row with fewer values leaves the
    // rest of its fields as clear() left them.
    for (std::size_t f = 0; f < rows_[i].size() && f < structure_.fields.size(); ++f) {
      if (!r.set(f, rows_[i][f])) {
        w->abandon();
        return Status::failure(Code::kInvalidArgument, name_,
                               "row " + std::to_string(i + 1) + " field " + std::to_string(f + 1) + ": value " +
                                   rows_[i][f].debugString() + " does not fit");
      }
    }
    s = w->add(r);
    if (!s.ok()) {
      w->abandon();
      return s;
    }
  }
  // Generated rows follow the in-memory rows; with no fill function none are made, whatever the
  // count.
  for (std::uint64_t i = 0; fill_ && i < generatedCount_; ++i) {
    r.clear();
    fill_(i, r);
    s = w->add(r);
    if (!s.ok()) {
      w->abandon();
      return s;
    }
  }
  s = w->finish();
  if (!s.ok()) {
    w->abandon();
    return s;
  }
  out.structure = structure_;
  out.records = w->recordsAdded();
  // Assumes the writer lists its files as the .DB, then the .PX when keyed with a primary index,
  // then one .MB if any field is a blob, then X/Y pairs. For example, keyFields 1, no blobs and
  // files {DB, PX, X, Y} give at = 2 before the loop.
  const auto& files = w->files();
  std::size_t at = 0;
  out.dbPath = files[at++];
  if (structure_.keyFields > 0 && opts.writePrimaryIndex) out.pxPath = files[at++];
  // A table has at most one .MB however many blob fields it has, hence the break at the first one.
  for (const FieldDef& f : structure_.fields)
    if (isBlobType(f.type)) {
      out.mbPath = files[at++];
      break;
    }
  // Takes files in pairs, X then Y; an odd file left over at the end goes to xPaths alone.
  while (opts.writeSecondaryIndexes && at + 1 < files.size() + 1 && at < files.size()) {
    out.xPaths.push_back(files[at++]);
    if (at < files.size()) out.yPaths.push_back(files[at++]);
  }
  return Status::success();
}

// ---- damage ----

namespace {

// Reads the whole file, not just the header; callers edit these bytes and patch back only the part
// they changed.
Status readHeader(const std::string& path, Header& h, std::vector<std::uint8_t>& bytes) {
  Status s = readFile(px::FileSystem::posix(), path, bytes);
  if (!s.ok()) return s;
  auto parsed = parseHeader(bytes, FileKind::kAny, baseName(path), nullptr);
  if (!parsed) return Status::failure(Code::kHeaderDamaged, path, "no usable header to aim the damage");
  h = *parsed;
  return Status::success();
}

}  // namespace

Status setHeaderU8(const std::string& path, std::size_t offset, std::uint8_t value) {
  return patchFile(px::FileSystem::posix(), path, offset, {&value, 1});
}
Status setHeaderU16(const std::string& path, std::size_t offset, std::uint16_t value) {
  // Stored little-endian, low byte first.
  std::uint8_t b[2];
  putLe16(b, value);
  return patchFile(px::FileSystem::posix(), path, offset, b);
}
Status setHeaderU32(const std::string& path, std::size_t offset, std::uint32_t value) {
  std::uint8_t b[4];
  putLe32(b, value);
  return patchFile(px::FileSystem::posix(), path, offset, b);
}
Status patchBytes(const std::string& path, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  return patchFile(px::FileSystem::posix(), path, offset, bytes);
}

Status editBlock(const std::string& path, std::uint32_t block,
                 const std::function<void(std::span<std::uint8_t> bytes)>& edit) {
  Header h;
  std::vector<std::uint8_t> bytes;
  Status s = readHeader(path, h, bytes);
  if (!s.ok()) return s;
  const std::uint64_t at = h.blockOffset(block);
  // Blocks are 1-based, so 0 is refused. A block is accepted if at least its block header lies
  // inside the file.
  if (block == 0 || at + kBlockHeaderSize > bytes.size())
    return Status::failure(Code::kInvalidArgument, path, "no block " + std::to_string(block));
  // A block cut short by truncation is edited only as far as the file reaches. For example, if the
  // file ends 100 bytes into the block, the edit sees 100 bytes.
  const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(h.blockSize(), bytes.size() - at));
  std::span<std::uint8_t> b(bytes.data() + at, len);
  const std::uint32_t key = h.encryptionKey();
  // Decryption and encryption take the block number, so a block's clear bytes depend on where it
  // sits.
  if (key) decryptBlock(b, key, block);
  edit(b);
  if (key) encryptBlock(b, key, block);
  return patchFile(px::FileSystem::posix(), path, at, b);
}

Status swapBlockRows(const std::string& path, std::uint32_t a, std::uint32_t b) {
  // Starting at byte 4 keeps the two 16-bit links but includes the last-offset word at bytes 4..5,
  // so row counts move with the rows.
  constexpr std::size_t kRowsStart = 4;  // after the next and previous links
  std::vector<std::uint8_t> rowsOfA;
  Status s = editBlock(path, a, [&](std::span<std::uint8_t> bytes) { rowsOfA.assign(bytes.begin() + kRowsStart, bytes.end()); });
  if (s.ok())
    s = editBlock(path, b, [&](std::span<std::uint8_t> bytes) {
      std::vector<std::uint8_t> rowsOfB(bytes.begin() + kRowsStart, bytes.end());
      std::copy_n(rowsOfA.begin(), std::min(rowsOfA.size(), rowsOfB.size()), bytes.begin() + kRowsStart);
      rowsOfA = std::move(rowsOfB);
    });
  if (s.ok())
    s = editBlock(path, a, [&](std::span<std::uint8_t> bytes) {
      std::copy_n(rowsOfA.begin(), std::min(rowsOfA.size(), bytes.size() - kRowsStart), bytes.begin() + kRowsStart);
    });
  return s;
}

Status setBlockLinks(const std::string& path, std::uint32_t block, std::optional<std::uint16_t> next,
                     std::optional<std::uint16_t> prev) {
  return editBlock(path, block, [&](std::span<std::uint8_t> b) {
    // next is the 16-bit word at byte 0 and prev the one at byte 2; a nullopt leaves that word
    // unchanged.
    if (next) putLe16(b.data(), *next);
    if (prev) putLe16(b.data() + 2, *prev);
  });
}

Status setLastOffset(const std::string& path, std::uint32_t block, std::int16_t lastOffset) {
  return editBlock(path, block, [&](std::span<std::uint8_t> b) {
    // The cast keeps the two's-complement bits, so -1 is stored as 0xFFFF.
    putLe16(b.data() + 4, static_cast<std::uint16_t>(lastOffset));
  });
}

Status unlinkBlock(const std::string& path, std::uint32_t block) {
  std::uint16_t next = 0, prev = 0;
  Status s = editBlock(path, block, [&](std::span<std::uint8_t> b) {
    next = le16(b.data());
    prev = le16(b.data() + 2);
  });
  if (!s.ok()) return s;
  // With no predecessor, the header word at 0x0E takes the new next, and with no successor the
  // word at 0x10 takes the new prev. For chain 1→2→3, unlinking 2 sets block 1's next to 3 and
  // block 3's prev to 1.
  s = prev ? setBlockLinks(path, prev, next) : setHeaderU16(path, 0x0E, next);
  if (!s.ok()) return s;
  return next ? setBlockLinks(path, next, std::nullopt, prev) : setHeaderU16(path, 0x10, prev);
}

Status swapBlocks(const std::string& path, std::uint32_t a, std::uint32_t b) {
  std::vector<std::uint8_t> first, second;
  Status s = editBlock(path, a, [&](std::span<std::uint8_t> bytes) { first.assign(bytes.begin(), bytes.end()); });
  // Each block is read in the clear at its own place and re-encrypted with the number of the place
  // it moves to, so both stay readable there.
  if (s.ok()) s = editBlock(path, b, [&](std::span<std::uint8_t> bytes) {
    second.assign(bytes.begin(), bytes.end());
    std::copy_n(first.begin(), std::min(first.size(), bytes.size()), bytes.begin());
  });
  if (s.ok()) s = editBlock(path, a, [&](std::span<std::uint8_t> bytes) {
    std::copy_n(second.begin(), std::min(second.size(), bytes.size()), bytes.begin());
  });
  return s;
}

Status linkBlock(const std::string& path, std::uint32_t from, std::uint16_t to) {
  // Only the next link changes; the target's prev link is left pointing where it did.
  return setBlockLinks(path, from, to);
}

Status locateRecord(const std::string& path, std::uint64_t ordinal, RecordPlace& out) {
  TableFile t;
  Status s = TableFile::open(path, FileKind::kAny, t);
  if (!s.ok()) return s;
  bool found = false;
  // Returning false stops the walk at the wanted ordinal; ordinals that are never reached give the
  // failure below.
  t.forEachRecord([&](const RecordView&, const RecordPos& p) {
    if (p.ordinal != ordinal) return true;
    out.block = p.block;
    out.slot = p.slot;
    // For example, slot 3 with a 20-byte record lies 60 bytes past the block header.
    out.offset = t.header().blockOffset(p.block) + kBlockHeaderSize + std::uint64_t{p.slot} * t.layout().recordSize();
    found = true;
    return false;
  });
  if (!found) return Status::failure(Code::kInvalidArgument, path, "no record " + std::to_string(ordinal));
  return Status::success();
}

namespace {
Status editRecordBytes(const std::string& path, std::uint64_t ordinal, std::size_t offsetInRecord,
                       std::span<const std::uint8_t> bytes) {
  RecordPlace place;
  Status s = locateRecord(path, ordinal, place);
  if (!s.ok()) return s;
  Header h;
  std::vector<std::uint8_t> all;
  s = readHeader(path, h, all);
  if (!s.ok()) return s;
  // The header is reread only to turn the record's file offset back into an offset inside its
  // block.
  const std::size_t inBlock = static_cast<std::size_t>(place.offset - h.blockOffset(place.block)) + offsetInRecord;
  return editBlock(path, place.block, [&](std::span<std::uint8_t> b) {
    // The copy stops at the block's end. For a 2048-byte block with inBlock 2040, 20 bytes become
    // 8, and an offset past the block writes nothing.
    const std::size_t n = std::min(bytes.size(), b.size() > inBlock ? b.size() - inBlock : 0);
    std::memcpy(b.data() + inBlock, bytes.data(), n);
  });
}

Status readRecord(const std::string& path, std::uint64_t ordinal, std::vector<std::uint8_t>& out, RecordLayout* layout) {
  TableFile t;
  Status s = TableFile::open(path, FileKind::kAny, t);
  if (!s.ok()) return s;
  bool found = false;
  t.forEachRecord([&](const RecordView& r, const RecordPos& p) {
    if (p.ordinal != ordinal) return true;
    out.assign(r.bytes().begin(), r.bytes().end());
    found = true;
    return false;
  });
  // The layout is filled in even when the record is not found, as long as the table opened.
  if (layout) *layout = t.layout();
  if (!found) return Status::failure(Code::kInvalidArgument, path, "no record " + std::to_string(ordinal));
  return Status::success();
}
}  // namespace

Status overwriteRecord(const std::string& path, std::uint64_t ordinal, std::span<const std::uint8_t> bytes) {
  return editRecordBytes(path, ordinal, 0, bytes);
}

Status overwriteRecordBytes(const std::string& path, std::uint64_t ordinal, std::size_t offset,
                            std::span<const std::uint8_t> bytes) {
  return editRecordBytes(path, ordinal, offset, bytes);
}

Status overwriteField(const std::string& path, std::uint64_t ordinal, std::size_t field,
                      std::span<const std::uint8_t> bytes) {
  TableFile t;
  Status s = TableFile::open(path, FileKind::kAny, t);
  if (!s.ok()) return s;
  if (field >= t.layout().fieldCount()) return Status::failure(Code::kInvalidArgument, path, "no such field");
  const FieldSlot slot = t.layout().slots()[field];
  // Only the slot copied above is still needed, so the opened table is replaced with an empty one
  // before the bytes are patched.
  t = TableFile();
  // Bytes are cut to the field's size, so they never run into the next field. Shorter input leaves
  // the field's tail as it was.
  return editRecordBytes(path, ordinal, slot.offset, bytes.subspan(0, std::min<std::size_t>(bytes.size(), slot.size)));
}

Status swapRecords(const std::string& path, std::uint64_t a, std::uint64_t b) {
  std::vector<std::uint8_t> ra, rb;
  // Both records are read before either is written, so the second write does not copy the first
  // one's new bytes.
  Status s = readRecord(path, a, ra, nullptr);
  if (s.ok()) s = readRecord(path, b, rb, nullptr);
  if (s.ok()) s = overwriteRecord(path, a, rb);
  if (s.ok()) s = overwriteRecord(path, b, ra);
  return s;
}

Status duplicateKey(const std::string& path, std::uint64_t from, std::uint64_t to) {
  std::vector<std::uint8_t> r;
  RecordLayout layout;
  Status s = readRecord(path, from, r, &layout);
  if (!s.ok()) return s;
  // The key is taken to be the record's first keySize() bytes; the rest of record `to` stays.
  return editRecordBytes(path, to, 0, std::span<const std::uint8_t>(r.data(), layout.keySize()));
}

Status truncateTo(const std::string& path, std::uint64_t size) { return px::FileSystem::posix().truncate(path, size); }
// missingOk is false, so removing a file that is not there is reported as a failure.
Status removeCompanion(const std::string& path) { return px::FileSystem::posix().remove(path, false); }

Status damageMemo(const std::string& mbPath, std::uint64_t offset, std::span<const std::uint8_t> bytes,
                  std::uint32_t key) {
  // A key of 0 means the bytes are patched as given, with no decryption.
  if (key == 0) return patchFile(px::FileSystem::posix(), mbPath, offset, bytes);
  std::vector<std::uint8_t> all;
  Status s = readFile(px::FileSystem::posix(), mbPath, all);
  if (!s.ok()) return s;
  // Encrypted memos are handled in whole 256-byte units. first rounds the offset down; end rounds
  // the edit's end up, but not past the file's last whole unit. For example, offset 300 with 10
  // bytes gives units 256..512.
  const std::uint64_t first = offset / 256 * 256;
  const std::uint64_t end = std::min<std::uint64_t>((offset + bytes.size() + 255) / 256 * 256, all.size() / 256 * 256);
  if (offset + bytes.size() > all.size()) return Status::failure(Code::kInvalidArgument, mbPath, "damage past the end");
  std::span<std::uint8_t> units(all.data() + first, static_cast<std::size_t>(end - first));
  decryptMemo(units, key);
  // The clear bytes go in between decryption and encryption, and only the touched units are
  // written back, starting at first.
  std::memcpy(all.data() + offset, bytes.data(), bytes.size());
  encryptMemo(units, key);
  return patchFile(px::FileSystem::posix(), mbPath, first, units);
}

std::vector<std::uint8_t> readAll(const std::string& path) {
  std::vector<std::uint8_t> out;
  // A failed read is not reported: the caller gets whatever readFile left in the vector, which
  // starts empty.
  readFile(px::FileSystem::posix(), path, out);
  return out;
}

}  // namespace px::fixtures
