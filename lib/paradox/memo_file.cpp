/*
 * Reads a memo file unit by unit through a block cache given the table's key, and scans its chain
 * of blocks for damage, recording findings. Records reach their values through fetch: a field ends
 * in a 10-byte descriptor that names either a type-2 block for one value or a slot of a type-3
 * block shared by small values. BlobClaims spends one bit per slot and per whole block, so a
 * second record naming the same place can be reported through addSharedBlob. MemoWriter builds a
 * new file in the order create, put for each value, then finish. create reserves unit 0, and
 * finish writes the header there only after the last open small block is flushed.
 */
#include "paradox/memo_file.h"

#include <algorithm>
#include <cstring>

#include "crypt.h"
#include "paradox/header.h"

namespace px {

namespace {
// Byte offset of the slot table in a type-3 block: 64 entries of 5 bytes each, holding start
// chunk, chunk count, modification number and last-chunk length.
constexpr std::size_t kSlotArray = 12;
// The slot table ends at 12 + 64 × 5 = 332, and the next 16-byte boundary is 336, which is chunk
// 21.
constexpr unsigned kFirstDataChunk = 21;  // 0x150 / 16
// Values up to this many bytes go into slots of shared type-3 blocks, and longer ones get a type-2
// block of their own.
constexpr std::size_t kSmallLimit = 2048;

// Builds a finding from the record position in `at` with its severity reset for `kind`; a null
// sink drops it, so fetch can run without collecting.
void addAt(Findings* out, const Finding& at, FindingKind kind, FindingValue expected, FindingValue found) {
  if (!out) return;
  Finding f = at;
  f.kind = kind;
  f.severity = defaultSeverity(kind);
  f.expected = std::move(expected);
  f.found = std::move(found);
  out->add(std::move(f));
}
}  // namespace

// Always returns success once the file opens; damage shows up only as findings in out.
Status MemoFile::open(FileSystem& fileSystem, const std::string& path, std::uint32_t key, MemoFile& out,
                      std::size_t maxFindings) {
  // Resets out first, so no blocks or findings from an earlier open remain.
  out = MemoFile();
  out.path_ = path;
  out.findings_ = Findings(maxFindings);
  InputFile file;
  if (Status s = InputFile::open(fileSystem, path, file); !s.ok()) return s;
  out.size_ = file.size();
  const std::uint64_t units = (out.size_ + kMbUnit - 1) / kMbUnit;  // below 2^20: the file is below 4 GB
  // Every later unit() read goes through this cache, which holds the file, the key and the memo
  // cipher.
  out.units_.attach(std::move(file), 0, static_cast<std::uint32_t>(kMbUnit), static_cast<std::uint32_t>(units), key,
                    BlockCache::Cipher::kMemo);
  // scan needs the cache attached first, since it reads units through it.
  out.scan();
  return Status::success();
}

// Bytes 3–4 of the header unit hold the modification count; a file shorter than 5 bytes reports 0.
std::uint16_t MemoFile::modCount() const { return size_ >= 5 ? le16(unit(0) + 3) : 0; }

// Copies bytes that may cross unit boundaries. With offset = U − 3 and length 10 for a unit of U
// bytes, it takes 3 bytes from unit 0, then 7 from the unit at U.
void MemoFile::copyOut(std::uint64_t offset, std::size_t length, std::uint8_t* to) const {
  while (length > 0) {
    const std::size_t inUnit = static_cast<std::size_t>(offset % kMbUnit);
    const std::size_t n = std::min(length, kMbUnit - inUnit);
    // unit() takes the file offset where a unit starts, so the offset is rounded down before the
    // in-unit part is added.
    std::memcpy(to, unit(offset - inUnit) + inUnit, n);
    to += n;
    offset += n;
    length -= n;
  }
}

// Walks the blocks after the header unit and records each well-formed one in blocks_. A damaged
// block is recorded as a finding and the walk resumes one unit later.
void MemoFile::scan() {
  const std::string name = baseName(path_);
  // Without a whole header unit, nothing else can be read.
  if (size_ < kMbUnit) {
    findings_.add(FindingKind::kMemoHeaderDamaged, name, say(Phrase::kHeaderBlockOfBytes, kMbUnit),
                  say(Phrase::kBytes, static_cast<std::int64_t>(size_)));
    return;
  }
  const std::uint8_t* head = unit(0);
  // A header unit holds type 0 and spans 1 unit; anything else is reported but the walk still goes
  // on.
  if (head[0] != 0 || le16(head + 1) != 1) {
    Finding& f = findings_.add(FindingKind::kMemoHeaderDamaged, name, say(Phrase::kMemoHeaderType),
                               say(Phrase::kTypeAndUnits, head[0], le16(head + 1)));
    f.offset = 0;
  }
  if (size_ % kMbUnit != 0) {
    // Other writers leave the last unit short; a value whose bytes are missing is the record's finding.
    Finding& f = findings_.add(FindingKind::kFileSizeMismatch, name, say(Phrase::kMultipleOfBytes, kMbUnit),
                               number(static_cast<std::int64_t>(size_)));
    f.offset = size_;
    f.severity = Severity::kNote;
  }
  std::uint64_t off = kMbUnit;
  // Three bytes are needed to read a block's type and unit count.
  while (off + 3 <= size_) {
    const std::uint8_t* at = unit(off);
    const std::uint8_t type = at[0];
    const std::uint16_t units = le16(at + 1);
    const bool known = type == 2 || type == 3 || type == 4;
    // The file size rounded up to whole units, so a block may end inside a short last unit.
    const std::uint64_t roundedSize = (size_ + kMbUnit - 1) / kMbUnit * kMbUnit;
    const bool fits = units > 0 && off + std::uint64_t{units} * kMbUnit <= roundedSize;
    // Type 3 is a single-unit block of slots. Types 2 and 4 may span several units.
    if (!known || !fits || (type == 3 && units != 1)) {
      Finding& f = findings_.add(FindingKind::kMemoBlockDamaged, name, say(Phrase::kMemoBlockThatFits),
                                 say(Phrase::kTypeAndUnits, type, units));
      f.offset = off;
      off += kMbUnit;  // step one unit and look again
      continue;
    }
    // A good block is stepped over whole: type 2 with 3 units at offset U puts the next block at
    // 4U.
    blocks_.push_back(MemoBlock{off, type, units});
    off += std::uint64_t{units} * kMbUnit;
  }
}

// Fills value and returns true when the field's bytes and its memo data agree. A mismatched
// modification number is only a finding: the value is still returned.
bool MemoFile::fetch(const MemoFile* mb, std::span<const std::uint8_t> field, std::vector<std::uint8_t>& value,
                     Findings* out, const Finding& at) {
  value.clear();
  // A field too short to end in a descriptor yields no value.
  if (field.size() < 10) return false;
  // Bytes before the descriptor, the leader, hold the start of the value.
  const std::size_t leader = field.size() - 10;
  const BlobDescriptor d = decodeBlobDescriptor(field.data() + leader);
  // Length 0 is an empty value, with no memo lookup.
  if (d.length == 0) return true;
  // The whole value fits in the leader, so the memo file is not consulted.
  if (d.length <= leader) {
    value.assign(field.data(), field.data() + d.length);
    return true;
  }
  value.assign(field.data(), field.data() + leader);  // what is certain, whatever happens next
  // Without a memo file, value keeps only the leader's bytes.
  if (!mb) {
    addAt(out, at, FindingKind::kMemoFileMissing, say(Phrase::kMemoFileHolding, d.length), say(Phrase::kNothing));
    return false;
  }
  const std::uint64_t size = mb->size_;
  // Other writers end the file where the last value ends, inside its unit: the block need only
  // start in the file, and the value's bytes be there.
  if (d.offset == 0 || d.offset % kMbUnit != 0 || std::uint64_t{d.offset} >= size) {
    addAt(out, at, FindingKind::kBlobPointerInvalid, say(Phrase::kOffsetInMemoFile, static_cast<std::int64_t>(size)),
          number(d.offset));
    return false;
  }
  // The block must start on a unit boundary inside the file, as the check above ensures.
  const std::uint8_t* blk = mb->unit(d.offset);
  std::uint64_t dataAt = 0;  // file offset of the value
  // Slot 0xFF names a type-2 block holding one value after a 9-byte head: type, unit count, 32-bit
  // length and modification number.
  if (d.slot == 0xFF) {
    if (blk[0] != 2) {
      addAt(out, at, FindingKind::kMemoBlockDamaged, say(Phrase::kBlockOfTypeAt, 2, d.offset),
            say(Phrase::kType, blk[0]));
      return false;
    }
    const std::uint16_t units = le16(blk + 1);
    const std::uint32_t len = le32(blk + 3);
    const std::uint16_t mod = le16(blk + 7);
    if (len != d.length) {
      addAt(out, at, FindingKind::kBlobLengthMismatch, say(Phrase::kRecordsLength, d.length), number(len));
      return false;
    }
    // The value must lie within the file and within the units the block claims, counting its
    // 9-byte head.
    if (std::uint64_t{d.offset} + 9 + len > size || 9 + std::uint64_t{len} > std::uint64_t{units} * kMbUnit) {
      addAt(out, at, FindingKind::kMemoBlockDamaged, say(Phrase::kValueInsideBlock),
            say(Phrase::kUnitsForBytes, units, len));
      return false;
    }
    if (mod != d.modNumber) addAt(out, at, FindingKind::kBlobModMismatch, number(d.modNumber), number(mod));
    dataAt = std::uint64_t{d.offset} + 9;
  } else if (d.slot <= 63) {
    if (blk[0] != 3) {
      addAt(out, at, FindingKind::kMemoBlockDamaged, say(Phrase::kBlockOfTypeAt, 3, d.offset),
            say(Phrase::kType, blk[0]));
      return false;
    }
    const std::uint8_t* e = blk + kSlotArray + 5u * d.slot;
    const unsigned start = e[0], chunks = e[1], lastLen = e[4];
    const std::uint16_t mod = le16(e + 2);
    // Start chunk 0 marks an unused slot and a last length of 0 marks a deleted one; a last chunk
    // holds 1 to 16 bytes.
    if (start == 0 || lastLen == 0 || chunks == 0 || lastLen > 16) {
      addAt(out, at, FindingKind::kBlobSlotInvalid, say(Phrase::kUsedSlot, d.slot),
            say(start == 0     ? Phrase::kUnusedSlot
                : lastLen == 0 ? Phrase::kDeletedSlot
                               : Phrase::kDamagedSlot));
      return false;
    }
    // Example: 3 chunks with lastLen 5 give (3 − 1) × 16 + 5 = 37 bytes.
    const std::uint32_t len = (chunks - 1) * 16u + lastLen;
    if (len != d.length) {
      addAt(out, at, FindingKind::kBlobLengthMismatch, say(Phrase::kRecordsLength, d.length), number(len));
      return false;
    }
    // The value's chunks must end inside the block's single unit.
    if (start * 16u + len > kMbUnit) {
      addAt(out, at, FindingKind::kBlobSlotInvalid, say(Phrase::kDataInsideBlock),
            say(Phrase::kChunkAndBytes, start, len));
      return false;
    }
    // A short last unit may leave the block in the file but the value's bytes past its end.
    if (std::uint64_t{d.offset} + start * 16u + len > size) {
      addAt(out, at, FindingKind::kMemoBlockDamaged, say(Phrase::kValueInsideFile, static_cast<std::int64_t>(size)),
            say(Phrase::kChunkAndBytes, start, len));
      return false;
    }
    if (mod != d.modNumber) addAt(out, at, FindingKind::kBlobModMismatch, number(d.modNumber), number(mod));
    dataAt = std::uint64_t{d.offset} + start * 16u;
  } else {
    addAt(out, at, FindingKind::kBlobSlotInvalid, say(Phrase::kSlotRange), number(d.slot));
    return false;
  }
  // Sized to the descriptor's length, since the checks above have matched it with the block's own
  // length.
  value.resize(d.length);
  mb->copyOut(dataAt, d.length, value.data());
  const std::uint8_t* data = value.data();
  // The leader repeats the value's start; graphics (and OLE objects) may repeat it from after
  // their 8-byte prefix.
  const std::size_t n = std::min<std::size_t>(leader, d.length);
  // Only as many bytes as both the leader and the value hold are compared.
  const bool fromStart = std::memcmp(field.data(), data, n) == 0;
  const bool afterPrefix = d.length >= 8 + n && std::memcmp(field.data(), data + 8, n) == 0;
  if (!fromStart && !afterPrefix) {
    addAt(out, at, FindingKind::kBlobLeaderMismatch, say(Phrase::kFirstBytesOfValue, static_cast<std::int64_t>(n)),
          say(Phrase::kOtherBytesFound));
    return false;
  }
  return true;
}

// 65 bits per unit, 64 slots plus one for the whole block, rounded up to 64-bit words.
BlobClaims::BlobClaims(std::uint64_t memoFileSize)
    : bits_(static_cast<std::size_t>(((memoFileSize + kMbUnit - 1) / kMbUnit * 65 + 63) / 64), 0) {}

// Returns true the first time a place is claimed and false when an earlier descriptor already
// claimed it. Descriptors that point off a unit boundary, have a slot out of range, or reach past
// the file count as first claims.
bool BlobClaims::claim(const BlobDescriptor& d) {
  if (d.offset % kMbUnit != 0 || (d.slot > 63 && d.slot != 0xFF)) return true;
  // Example: offset 2U, slot 5 gives place 2 × 65 + 5 = 135, which is bit 7 of word 2; slot 0xFF
  // of that block is place 194.
  const std::uint64_t place = std::uint64_t{d.offset} / kMbUnit * 65 + (d.slot == 0xFF ? 64u : d.slot);
  if (place / 64 >= bits_.size()) return true;
  std::uint64_t& word = bits_[static_cast<std::size_t>(place / 64)];
  const std::uint64_t bit = std::uint64_t{1} << (place % 64);
  const bool first = (word & bit) == 0;
  word |= bit;
  return first;
}

// Turns a record's position into a finding that its value is shared with an earlier record.
void addSharedBlob(Findings& out, Finding at) {
  at.kind = FindingKind::kBlobOverlap;
  at.severity = defaultSeverity(at.kind);
  at.expected = say(Phrase::kValueOfItsOwn);
  at.found = say(Phrase::kValueOfEarlierRecord);
  out.add(std::move(at));
}

// ---- writer ----

Status MemoWriter::create(FileSystem& fileSystem, const std::string& path, std::uint32_t key,
                          std::span<const std::uint8_t> originalHeader, MemoWriter& out) {
  // Starts from a blank writer, so no state from an earlier file carries over.
  out = MemoWriter();
  out.key_ = key;
  out.header_.assign(kMbUnit, 0);
  // A header unit from the old file is kept when it is whole and of type 0; otherwise fixed field
  // values are written.
  if (originalHeader.size() >= kMbUnit && originalHeader[0] == 0) {
    std::memcpy(out.header_.data(), originalHeader.data(), kMbUnit);
  } else {
    std::uint8_t* h = out.header_.data();
    h[0] = 0;
    putLe16(h + 1, 1);
    static const std::uint8_t kConst[] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
    std::memcpy(h + 5, kConst, sizeof kConst);
    putLe16(h + 0x0B, 0x1000);
    putLe16(h + 0x0D, 0x1000);
    h[0x10] = 0x10;
    putLe16(h + 0x11, 0x0040);
    putLe16(h + 0x13, 0x0800);
    putLe16(h + 0x29, 0x02A1);
  }
  putLe16(out.header_.data() + 3, 1);  // a new file: modification count restarts at 1
  Status s = OutputFile::create(fileSystem, path, CreateMode::kReplace, out.file_);
  if (!s.ok()) return s;
  // Unit 0 is reserved now so data starts at unit 1; finish writes the real header over it.
  std::vector<std::uint8_t> placeholder(kMbUnit, 0);
  return out.file_.append(placeholder);
}

Status MemoWriter::append(std::span<const std::uint8_t> bytes) { return file_.append(bytes); }

// Writes the open type-3 block into the unit reserved for it, encrypting it in place first when
// there is a key. Clearing small_ makes the next small value open a new block.
Status MemoWriter::flushSmallBlock() {
  if (small_.empty()) return Status::success();
  if (key_ != 0) encryptMemo(small_, key_);
  Status s = file_.writeAt(smallOffset_, small_);
  small_.clear();
  return s;
}

// Fills d with where value was put. Small values go into the open type-3 block, and the others are
// appended at once as a type-2 block.
Status MemoWriter::put(std::span<const std::uint8_t> value, BlobDescriptor& d) {
  d = BlobDescriptor{};
  // An empty value leaves d zeroed, and nothing is written.
  if (value.empty()) return Status::success();
  if (value.size() > 0xFFFFFFF0u)
    return Status::failure(Code::kInvalidArgument, file_.path(), "value of " + std::to_string(value.size()) + " bytes");
  d.length = static_cast<std::uint32_t>(value.size());
  d.modNumber = 1;
  // Chunk numbers are kept in one byte, so a block's chunks end below 256.
  if (value.size() <= kSmallLimit) {
    const auto chunks = static_cast<unsigned>((value.size() + 15) / 16);
    // A new block is opened when none is open, after slot 0 is used, or when the value's chunks
    // would pass chunk 255.
    if (small_.empty() || nextSlot_ < 0 || nextChunk_ + chunks > 256) {
      Status s = flushSmallBlock();
      if (!s.ok()) return s;
      // The block's unit is reserved at the current end. Type-2 blocks appended while it stays
      // open land after it, and its bytes are written later with writeAt.
      smallOffset_ = file_.position();
      std::vector<std::uint8_t> placeholder(kMbUnit, 0);
      s = append(placeholder);
      if (!s.ok()) return s;
      small_.assign(kMbUnit, 0);
      small_[0] = 3;
      putLe16(small_.data() + 1, 1);
      // Slots are handed out from 63 downward; data chunks fill upward from chunk 21.
      nextSlot_ = 63;
      nextChunk_ = kFirstDataChunk;
    }
    std::uint8_t* e = small_.data() + kSlotArray + 5u * static_cast<unsigned>(nextSlot_);
    e[0] = static_cast<std::uint8_t>(nextChunk_);
    e[1] = static_cast<std::uint8_t>(chunks);
    putLe16(e + 2, 1);
    // Bytes in the last chunk: a 37-byte value takes 3 chunks and leaves 37 − 32 = 5.
    e[4] = static_cast<std::uint8_t>(value.size() - (chunks - 1) * 16u);
    std::memcpy(small_.data() + nextChunk_ * 16u, value.data(), value.size());
    d.offset = static_cast<std::uint32_t>(smallOffset_);
    d.slot = static_cast<std::uint8_t>(nextSlot_);
    --nextSlot_;
    nextChunk_ += chunks;
    return Status::success();
  }
  // Units for the 9-byte head plus the value, rounded up.
  const std::uint64_t units = (value.size() + 9 + kMbUnit - 1) / kMbUnit;
  // The unit count must fit 16 bits and every offset 32 bits, since the descriptor stores both.
  if (units > 0xFFFF || file_.position() + units * kMbUnit > 0xFFFFFF00u)
    return Status::failure(Code::kUnsupportedFeature, file_.path(), "memo file would pass 4 GB");
  d.offset = static_cast<std::uint32_t>(file_.position());
  d.slot = 0xFF;
  scratch_.assign(static_cast<std::size_t>(units * kMbUnit), 0);
  scratch_[0] = 2;
  putLe16(scratch_.data() + 1, static_cast<std::uint16_t>(units));
  putLe32(scratch_.data() + 3, d.length);
  putLe16(scratch_.data() + 7, 1);
  std::memcpy(scratch_.data() + 9, value.data(), value.size());
  // The whole block is encrypted before it is appended, so scratch_ holds ciphertext afterwards.
  if (key_ != 0) encryptMemo(scratch_, key_);
  return append(scratch_);
}

// Must come after the last put: it flushes the open small block, then writes the header into unit
// 0 and closes the file.
Status MemoWriter::finish(bool sync) {
  Status s = flushSmallBlock();
  if (!s.ok()) return s;
  // Encrypts a copy, so header_ stays plain.
  std::vector<std::uint8_t> header = header_;
  if (key_ != 0) encryptMemo(header, key_);
  s = file_.writeAt(0, header);
  if (!s.ok()) return s;
  if (sync) {
    s = file_.sync();
    if (!s.ok()) return s;
  }
  return file_.close();
}

}  // namespace px
