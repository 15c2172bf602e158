/*
 * Reads, checks, writes and updates the header at the start of a Paradox file. One table,
 * kHeaderFields, gives each fixed field's offset, width, Header member and rebuild rule;
 * decodePart, encodePart and storeCounters all walk it, and a static_assert checks its widths and
 * order. HeadParser reads a header in a fixed order of steps; each step files findings through a
 * Reporter and either repairs a damaged value from elsewhere in the file or stops the parse.
 * variablePart locates the field list and names after the fixed fields, and the reader,
 * computeRealHeaderSize and serializeHeader all use it, so reading and writing agree on that
 * layout.
 */
#include "paradox/header.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <variant>

#include "paradox/key_compare.h"

namespace px {

// Returns how many records a data block holds after its block header; integer division drops the
// leftover bytes at the block's end. The result is 0 when the record size is 0 or the block has no
// room past its header.
std::uint32_t Header::capacity() const {
  if (recordSize == 0 || blockSize() <= kBlockHeaderSize) return 0;
  return (blockSize() - static_cast<std::uint32_t>(kBlockHeaderSize)) / recordSize;
}

// A table-like file with a data header keeps its key in encryption2, which counts only when
// encryption1 holds kEncryptedMarker; other files keep the key in encryption1.
std::uint32_t Header::encryptionKey() const {
  if (isTableLike() && hasDataHeader) return encryption1 == kEncryptedMarker ? encryption2 : 0;
  return encryption1;
}

std::uint32_t Header::fieldSizeSum() const {
  std::uint32_t sum = 0;
  for (const FieldDef& f : fields) sum += f.size();
  return sum;
}

namespace {

// Files findings for one file name and stamps each with its header offset. With no Findings list,
// it hands back a per-thread scratch finding that is cleared each time, so the parser can set
// detail or field on the result either way.
struct Reporter {
  Findings* out;
  std::string file;
  Finding& add(FindingKind k, std::size_t offset, FindingValue expected, FindingValue found) {
    thread_local Finding sink;  // target for callers that keep no findings
    if (!out) {
      sink = Finding{};
      return sink;
    }
    Finding& f = out->add(k, file, std::move(expected), std::move(found));
    f.offset = offset;
    return f;
  }
};

// The code pages accepted here; checkCodePage reports any other value as kCodePageUnknown, which
// is a note.
bool knownCodePage(std::uint16_t cp) {
  switch (cp) {
    case 437: case 737: case 850: case 852: case 857: case 860: case 861: case 863: case 865:
    case 866: case 869: case 932: case 936: case 1250: case 1251: case 1252: case 1253: case 1254:
    case 1255:
      return true;
    default:
      return false;
  }
}

// A NUL-terminated string starting at `pos`, not beyond `end`; nullopt when unterminated.
std::optional<std::string> cString(std::span<const std::uint8_t> b, std::size_t pos, std::size_t end) {
  // A pos at or past end finds nothing and yields nullopt.
  end = std::min(end, b.size());
  for (std::size_t i = pos; i < end; ++i)
    if (b[i] == 0) return std::string(reinterpret_cast<const char*>(b.data() + pos), i - pos);
  return std::nullopt;
}

// ---- the fixed fields: one table drives parsing, writing and the counter update ----

constexpr std::size_t kCommonPartSize = 0x58;  // every file; the data header (4.x+ .DB/.X) follows it
// End of the 4.x+ data header; in files that have one, the field list starts here.
constexpr std::size_t kDataHeaderEnd = 0x78;

// What a rebuild does with a field (storeCounters).
enum class OnRebuild : std::uint8_t {
  kKept,         // structure, stamps, unknown bytes: as the original file has them
  kRegenerated,  // counters and links: the rebuilt file's own
  kCleared,      // "needs a rebuild" flags: a rebuilt file needs none
};

// Tells which header part a field's offset falls in, so the data part is decoded and written only
// for files that have it.
enum class HeaderPart : std::uint8_t { kCommon, kData };

using HeaderMember = std::variant<std::uint8_t Header::*, FileType Header::*, std::uint16_t Header::*,
                                  std::uint32_t Header::*>;

// One fixed header field: where it sits, how many bytes it takes, which Header member holds it,
// and what a rebuild does with it.
struct HeaderField {
  std::uint8_t offset;
  std::uint8_t width;  // bytes, little-endian
  HeaderMember member;
  OnRebuild onRebuild = OnRebuild::kKept;

  HeaderPart part() const { return offset < kCommonPartSize ? HeaderPart::kCommon : HeaderPart::kData; }
};

// Sorted by offset with no overlaps, as fieldTableConsistent checks at compile time. Bytes that no
// entry covers are never decoded, and encodePart and storeCounters leave them as they are.
constexpr HeaderField kHeaderFields[] = {
    {0x00, 2, &Header::recordSize},
    {0x02, 2, &Header::headerSize},
    {0x04, 1, &Header::fileType},
    {0x05, 1, &Header::blockSizeKb},
    {0x06, 4, &Header::numRecords, OnRebuild::kRegenerated},
    {0x0A, 2, &Header::usedBlocks, OnRebuild::kRegenerated},
    {0x0C, 2, &Header::fileBlocks, OnRebuild::kRegenerated},
    {0x0E, 2, &Header::firstBlock, OnRebuild::kRegenerated},
    {0x10, 2, &Header::lastBlock, OnRebuild::kRegenerated},
    {0x12, 2, &Header::unknown12},
    {0x14, 1, &Header::modifiedFlags1, OnRebuild::kCleared},
    {0x15, 1, &Header::indexFieldNumber},
    {0x1E, 2, &Header::indexRoot, OnRebuild::kRegenerated},
    {0x20, 1, &Header::indexLevels, OnRebuild::kRegenerated},
    {0x21, 2, &Header::numFields},
    {0x23, 2, &Header::keyFields},
    {0x25, 4, &Header::encryption1},
    {0x29, 1, &Header::sortOrder},
    {0x2A, 1, &Header::modifiedFlags2, OnRebuild::kCleared},
    {0x2C, 1, &Header::indexStamp},
    {0x2D, 1, &Header::changeCount1},
    {0x2E, 1, &Header::changeCount2},
    {0x2F, 1, &Header::unknown2F},
    {0x38, 1, &Header::writeProtected},
    {0x39, 1, &Header::versionId},
    {0x3A, 2, &Header::maxBlocks, OnRebuild::kRegenerated},
    {0x3D, 1, &Header::auxPasswords},
    {0x49, 4, &Header::autoInc, OnRebuild::kRegenerated},
    {0x4D, 2, &Header::firstFreeBlock, OnRebuild::kRegenerated},
    {0x4F, 1, &Header::indexUpdateRequired, OnRebuild::kCleared},
    {0x51, 2, &Header::realHeaderSize},
    {0x55, 1, &Header::indexOptions},
    {0x58, 2, &Header::fileVerId2},
    {0x5A, 2, &Header::fileVerId3},
    {0x5C, 4, &Header::encryption2},
    {0x60, 4, &Header::updateTime},
    {0x64, 2, &Header::hiFieldId},
    {0x66, 2, &Header::fieldNumbersOffset},
    {0x68, 2, &Header::indexNameOffset},
    {0x6A, 2, &Header::codePage},
    {0x6E, 2, &Header::sortNameOffset},
    {0x70, 2, &Header::changeCount4},
};

// Each width is its member's, and the fields follow each other without overlapping.
constexpr bool fieldTableConsistent() {
  constexpr std::size_t kWidthOf[] = {1, 1, 2, 4};  // by HeaderMember alternative
  std::size_t end = 0;
  for (const HeaderField& f : kHeaderFields) {
    // A width must match its member, so loadLe and storeLe move exactly the member's bytes. The
    // test f.offset < end catches an entry that overlaps or comes before the previous one.
    if (f.width != kWidthOf[f.member.index()] || f.offset < end) return false;
    end = f.offset + f.width;
  }
  // Every field must end within the data header.
  return end <= kDataHeaderEnd;
}
static_assert(fieldTableConsistent());

// Widths other than 1 and 2 are read as 4; the table uses only 1, 2 and 4.
std::uint32_t loadLe(const std::uint8_t* p, std::size_t width) {
  return width == 1 ? p[0] : width == 2 ? le16(p) : le32(p);
}

void storeLe(std::uint8_t* p, std::size_t width, std::uint32_t v) {
  if (width == 1) p[0] = static_cast<std::uint8_t>(v);
  else if (width == 2) putLe16(p, static_cast<std::uint16_t>(v));
  else putLe32(p, v);
}

// Returns the member's value widened to 32 bits, whatever its type.
std::uint32_t valueOf(const HeaderField& f, const Header& h) {
  return std::visit([&](auto member) { return static_cast<std::uint32_t>(h.*member); }, f.member);
}

// `p` holds at least the part's bytes.
void decodePart(const std::uint8_t* p, HeaderPart part, Header& h) {
  for (const HeaderField& f : kHeaderFields) {
    if (f.part() != part) continue;
    std::visit([&](auto member) {
      // The width equals the member's size (checked at compile time), so the cast keeps every
      // loaded bit.
      h.*member = static_cast<std::remove_reference_t<decltype(h.*member)>>(loadLe(p + f.offset, f.width));
    }, f.member);
  }
}

void encodePart(const Header& h, HeaderPart part, std::uint8_t* p) {
  for (const HeaderField& f : kHeaderFields)
    if (f.part() == part) storeLe(p + f.offset, f.width, valueOf(f, h));
}

// Where the pieces after the fixed part start, for n fields (every writer's order): the field list
// (type and size byte each), the table-name pointer and (table-like files) the field-name
// pointers, the table name's area, and then the field names of a table-like file.
struct VariablePart {
  std::size_t fieldList = 0;
  std::size_t tableName = 0;
  std::size_t fieldNames = 0;
};

// Example for a table-like file with a data header and 3 fields: the field list starts at 0x78 =
// 120, the table name at 120 + 6 + 4 + 12 = 142, and the field names after the version's name
// area.
VariablePart variablePart(bool dataHeader, bool tableLike, std::uint8_t versionId, std::size_t n) {
  VariablePart v;
  v.fieldList = dataHeader ? kDataHeaderEnd : kCommonPartSize;
  v.tableName = v.fieldList + 2 * n + 4 + (tableLike ? 4 * n : 0);
  v.fieldNames = v.tableName + tableNameArea(versionId);
  return v;
}

// ---- checks ----

bool expectedKindAllows(FileKind expected, FileType t) {
  // Whether a file type fits the kind the caller expects; kAny accepts every known file type.
  switch (expected) {
    case FileKind::kTable: return t == FileType::kKeyedTable || t == FileType::kUnkeyedTable;
    case FileKind::kPrimaryIndex: return t == FileType::kPrimaryIndex;
    case FileKind::kSecondaryData:
      return t == FileType::kSecondaryNonIncremental || t == FileType::kSecondaryIncremental ||
             t == FileType::kCompositeNonIncremental || t == FileType::kCompositeIncremental;
    case FileKind::kSecondaryTree: return t == FileType::kSecondaryTree || t == FileType::kCompositeTree;
    case FileKind::kAny: return isKnownFileType(t);
  }
  return false;
}

// Whether the leading bytes can be the start of a Paradox header at all. Damage changes a field or
// two; a file of another kind (text, a dBASE table, random bytes) misses several identity fields at
// once. A file shorter than the fixed header is judged by the fields it has, and there one miss is
// enough: a truncated real header still has them all.
bool looksLikeParadoxHeader(std::span<const std::uint8_t> b) {
  // A check counts a miss only when the bytes reach the end of its field, so fields past the
  // data's end are not judged. For example, 0x40 bytes are checked on all six fields and rejected
  // on any miss, while a full common part is rejected only on three misses.
  int misses = 0;
  const auto check = [&](std::size_t end, bool plausible) {
    if (b.size() >= end && !plausible) ++misses;
  };
  const std::uint8_t* p = b.data();
  check(0x02, b.size() >= 0x02 && le16(p) > 0);                                    // record size
  check(0x04, b.size() >= 0x04 && le16(p + 0x02) >= 0x58);                         // header size
  check(0x05, b.size() >= 0x05 && p[0x04] <= 8);                                   // file type
  check(0x06, b.size() >= 0x06 && p[0x05] >= 1 && p[0x05] <= 32);                  // block size
  check(0x23, b.size() >= 0x23 && le16(p + 0x21) >= 1 && le16(p + 0x21) <= 255);   // fields
  check(0x3A, b.size() >= 0x3A && p[0x39] >= kVersion30 && p[0x39] <= kVersion7);  // version
  return b.size() < kCommonPartSize ? misses == 0 : misses < 3;
}

// ---- guesses: a damaged value given back where the rest of the file shows it ----

// The version the 4.x+ data header repeats (0x0100 + id, twice), standing in for a damaged 0x39.
std::optional<std::uint8_t> versionFromDataHeader(std::span<const std::uint8_t> b, const Header& h) {
  if (b.size() < 0x5C || !isTableLike(h.fileType)) return std::nullopt;  // both copies must be there
  const std::uint16_t v2 = le16(b.data() + 0x58), v3 = le16(b.data() + 0x5A);
  const auto id = static_cast<std::uint8_t>(v2);
  // Both copies must agree, have 1 in the high byte, and name a known version that has a data
  // header. The id is taken from the low byte of 0x0100 + id.
  if (v2 != v3 || (v2 >> 8) != 1 || !isKnownVersion(id) || !hasDataHeader(id)) return std::nullopt;
  return id;
}

// The block size the file's size over its block count gives, when both are sound; 0 when none.
std::uint8_t blockSizeFromFileSize(std::uint64_t fileSize, const Header& h) {
  // Example: a 2048-byte header, 10 blocks and a file of 2048 + 40960 bytes give 40960 / 10240 = 4
  // KB. A body that does not divide evenly, or that gives more than 32 KB per block, yields 0.
  if (h.fileBlocks == 0 || h.headerSize == 0 || fileSize <= h.headerSize) return 0;
  const std::uint64_t body = fileSize - h.headerSize;
  const std::uint64_t perBlock = std::uint64_t{h.fileBlocks} * 1024;
  if (body % perBlock != 0) return 0;
  const std::uint64_t kb = body / perBlock;
  return kb >= 1 && kb <= 32 ? static_cast<std::uint8_t>(kb) : 0;
}

// Reads one header: decodes its bytes into a Header step by step, checks each value as soon as
// what it depends on is settled, and guesses a damaged value back where the file shows it. A step
// that leaves nothing usable says false. Findings come in the order of the steps.
class HeadParser {
 public:
  HeadParser(std::span<const std::uint8_t> b, std::uint64_t fileSize, FileKind expected, Reporter r)
      : b_(b), p_(b.data()), fileSize_(fileSize), expected_(expected), r_(std::move(r)) {}

  // The order follows what each step needs. The file type decides whether a data header exists,
  // the version and data header place the field list, the field sizes give the record size, and
  // decodeNames sets the end that checkHeaderSize checks. Whenever no step stops, a header comes
  // back, with any findings already filed.
  std::optional<Header> run(bool allZero) {
    if (!checkParadoxAtAll(allZero)) return std::nullopt;
    decodePart(p_, HeaderPart::kCommon, h_);
    if (!checkWriterCouldMakeIt() || !settleFileType() || !settleVersion() || !settleBlockSize() ||
        !decodeFieldList())
      return std::nullopt;
    checkKeyFields();
    if (!settleRecordSize()) return std::nullopt;
    decodeNames();
    if (h_.hasDataHeader) {
      decodePart(p_, HeaderPart::kData, h_);
      checkVersionRepeated();
      decodeFieldNumbers();
      decodeSortAndIndexNames();
      checkCodePage();
    }
    checkSortOrder();
    if (!checkHeaderSize()) return std::nullopt;
    checkEncryption();
    checkFlagsAndCounters();
    return std::move(h_);
  }

 private:
  bool checkParadoxAtAll(bool allZero) {
    // Empty or all-zero bytes skip the identity test and are judged by length alone.
    if (!b_.empty() && !allZero && !looksLikeParadoxHeader(b_)) {
      r_.add(FindingKind::kNotParadox, 0, say(Phrase::kParadoxHeader), say(Phrase::kOtherBytes));
      return false;
    }
    if (b_.size() < kCommonPartSize) {
      r_.add(FindingKind::kFileTooShort, kNoOffset, say(Phrase::kHeaderBytesAtLeast, kCommonPartSize),
             say(Phrase::kBytes, static_cast<std::int64_t>(b_.size())));
      return false;
    }
    return true;
  }

  // A header no Paradox writer made: nothing to go on.
  bool checkWriterCouldMakeIt() {
    // Any one of a known file type, a nonzero block size or a nonzero field count is enough to go
    // on.
    if (isKnownFileType(h_.fileType) || h_.blockSizeKb != 0 || h_.numFields != 0) return true;
    r_.add(FindingKind::kNotParadox, 0, say(Phrase::kParadoxHeader), say(Phrase::kOtherBytes));
    return false;
  }

  // A type the caller cannot accept is reported. For a table or primary index the parse continues
  // with the expected type, keyed when the key count is above 0. For other kinds a known type is
  // kept, and an unknown one stops the parse.
  bool settleFileType() {
    if (expectedKindAllows(expected_, h_.fileType)) return true;
    r_.add(FindingKind::kFileTypeInvalid, 0x04, say(Phrase::kFileTypeForKind),
           number(static_cast<unsigned>(h_.fileType)));
    if (expected_ == FileKind::kTable)  // keep reading as the table it must be
      h_.fileType = h_.keyFields > 0 ? FileType::kKeyedTable : FileType::kUnkeyedTable;
    else if (expected_ == FileKind::kPrimaryIndex)
      h_.fileType = FileType::kPrimaryIndex;
    else if (!isKnownFileType(h_.fileType))
      return false;
    return true;
  }

  // An unknown version is replaced by the data header's copy when that copy is sound, and the
  // detail says so. hasDataHeader is set here because every later step reads it.
  bool settleVersion() {
    if (!isKnownVersion(h_.versionId)) {
      const std::optional<std::uint8_t> repeated = versionFromDataHeader(b_, h_);
      r_.add(FindingKind::kVersionUnsupported, 0x39, say(Phrase::kRange, 3, 12), number(h_.versionId)).detail =
          repeated ? say(Phrase::kVersionFromDataHeader, *repeated) : FindingValue{};
      if (!repeated) return false;
      h_.versionId = *repeated;
    }
    h_.hasDataHeader = isTableLike(h_.fileType) && hasDataHeader(h_.versionId);
    return true;
  }

  // A block size outside 1 to 32 KB is reported. The size derived from the file length replaces it
  // when there is one; otherwise the parse stops.
  bool settleBlockSize() {
    if (h_.blockSizeKb >= 1 && h_.blockSizeKb <= 32) return true;
    Finding& f = r_.add(FindingKind::kBlockSizeInvalid, 0x05, say(Phrase::kRangeKb, 1, 32), number(h_.blockSizeKb));
    const std::uint8_t guess = blockSizeFromFileSize(fileSize_, h_);
    if (guess == 0) return false;
    f.detail = say(Phrase::kBlockSizeFromFileSize, guess);
    h_.blockSizeKb = guess;
    return true;
  }

  // layout_ and limit_ are set here and used by every later step that reads the variable part.
  bool decodeFieldList() {
    layout_ = variablePart(h_.hasDataHeader, h_.isTableLike(), h_.versionId, h_.numFields);
    const std::size_t at = layout_.fieldList;
    // limit_ is the header size when that is at least 0x58, otherwise the bytes at hand, and never
    // more than the bytes at hand.
    limit_ = std::min<std::size_t>(b_.size(), h_.headerSize >= kCommonPartSize ? h_.headerSize : b_.size());
    // The field list, two bytes per field, must fit below limit_; the reported range is the
    // largest count that could fit.
    if (h_.numFields == 0 || at + 2u * h_.numFields > limit_) {
      r_.add(FindingKind::kFieldCountInvalid, 0x21,
             say(Phrase::kRange, 1, static_cast<std::int64_t>(limit_ > at ? (limit_ - at) / 2 : 0)),
             number(h_.numFields));
      return false;
    }
    bool fieldsOk = true;
    h_.fields.resize(h_.numFields);
    // Every field is checked so that all bad types and sizes are reported, not just the first. A
    // field with an unknown type keeps its default definition, and any bad field fails the step.
    for (std::size_t i = 0; i < h_.numFields; ++i) {
      const std::uint8_t type = p_[at + 2 * i], size = p_[at + 2 * i + 1];
      if (!isKnownFieldType(type)) {
        Finding& f =
            r_.add(FindingKind::kFieldTypeInvalid, at + 2 * i, say(Phrase::kFieldTypeCode), say(Phrase::kHex, type));
        f.field = static_cast<int>(i);
        fieldsOk = false;
        continue;
      }
      h_.fields[i].type = static_cast<FieldType>(type);
      h_.fields[i].sizeByte = size;
      if (storedSize(type, size) == 0) {
        Finding& f =
            r_.add(FindingKind::kFieldSizeInvalid, at + 2 * i + 1, say(Phrase::kSizeForType, type), number(size));
        f.field = static_cast<int>(i);
        fieldsOk = false;
      }
    }
    return fieldsOk;
  }

  // Index trees must have no key fields. In a table, the key fields are the leading fields and
  // must all be keyable types, and a keyed table needs at least one.
  void checkKeyFields() {
    Header& h = h_;
    if (h.isIndexTree()) {
      if (h.keyFields != 0)
        r_.add(FindingKind::kKeyFieldsInvalid, 0x23, say(Phrase::kZeroInIndexTree), number(h.keyFields));
      return;
    }
    const bool keyedTable = h.fileType == FileType::kKeyedTable;
    bool bad = h.keyFields > h.numFields;
    for (std::size_t i = 0; !bad && i < h.keyFields; ++i) bad = !isKeyableType(h.fields[i].type);
    if (keyedTable && h.keyFields == 0) bad = true;
    if (bad) {
      r_.add(FindingKind::kKeyFieldsInvalid, 0x23,
             say(keyedTable ? Phrase::kKeyFieldsOfKeyedTable : Phrase::kKeyFieldsOfAnyTable), number(h.keyFields));
      // A key count above the field count is reset to 0, so later loops over key fields stay
      // within the fields. Any other bad count is kept as read.
      if (h.keyFields > h.numFields) h.keyFields = 0;
    }
    // This is checked apart from the rule above, so an unkeyed table with unkeyable key fields
    // gets both findings.
    if (h.fileType == FileType::kUnkeyedTable && h.keyFields != 0)
      r_.add(FindingKind::kKeyFieldsInvalid, 0x23, say(Phrase::kZeroInUnkeyedTable), number(h.keyFields));
  }

  bool settleRecordSize() {
    Header& h = h_;
    // Index trees store 6 bytes per entry beyond the key fields.
    const std::uint32_t expectedRecord = h.fieldSizeSum() + (h.isIndexTree() ? 6u : 0u);
    // A wrong record size is reported and replaced by the expected size when that fits in 16 bits,
    // so the field list decides the size.
    if (h.recordSize != expectedRecord) {
      r_.add(h.recordSize == 0 ? FindingKind::kRecordSizeInvalid : FindingKind::kRecordSizeMismatch, 0x00,
             say(Phrase::kSumOfFieldSizes, expectedRecord), number(h.recordSize));
      if (expectedRecord > 0xFFFF) return false;
      h.recordSize = static_cast<std::uint16_t>(expectedRecord);
    }
    // A record must fit in one block after the block header; otherwise nothing can be read and the
    // parse stops.
    if (h.recordSize + kBlockHeaderSize > h.blockSize()) {
      r_.add(FindingKind::kRecordSizeInvalid, 0x00, say(Phrase::kAtMostOneBlock, h.blockSize() - kBlockHeaderSize),
             number(h.recordSize));
      return false;
    }
    return true;
  }

  // The table name, then (table-like files) the field names. namesEnd_: where the names end, or
  // where the name area should start when the header has no room for it.
  void decodeNames() {
    std::size_t pos = layout_.tableName;
    namesEnd_ = pos;
    const std::size_t nameArea = tableNameArea(h_.versionId);
    // With no room for the table name area, the problem is reported, the names stay empty and
    // namesEnd_ stays at the name's start.
    if (pos + nameArea > limit_) {
      r_.add(FindingKind::kHeaderSizeInvalid, 0x02,
             say(Phrase::kRoomForHeader, static_cast<std::int64_t>(pos + nameArea)),
             number(static_cast<std::int64_t>(limit_)));
      return;
    }
    if (auto name = cString(b_, pos, pos + nameArea)) {
      h_.tableName = *name;
    } else {
      // An unterminated table name keeps all of the area's bytes as the name.
      r_.add(FindingKind::kTableNameDamaged, pos, say(Phrase::kTerminatedName), say(Phrase::kNoTerminator));
      h_.tableName.assign(reinterpret_cast<const char*>(p_ + pos), nameArea);
    }
    pos += nameArea;
    if (h_.isTableLike()) {
      for (std::size_t i = 0; i < h_.numFields; ++i) {
        auto name = cString(b_, pos, limit_);
        // One unterminated field name clears every name, so no partial set of names is kept;
        // namesEnd_ then marks where the bad name began.
        if (!name) {
          Finding& f = r_.add(FindingKind::kFieldNamesDamaged, pos, say(Phrase::kTerminatedFieldName),
                              say(Phrase::kNoneBeforeHeaderEnd));
          f.field = static_cast<int>(i);
          for (FieldDef& d : h_.fields) d.name.clear();
          break;
        }
        h_.fields[i].name = *name;
        pos += name->size() + 1;
      }
    }
    namesEnd_ = pos;
  }

  void checkVersionRepeated() {
    // Example: version 9 expects 0x0109 at both 0x58 and 0x5A.
    const auto want = static_cast<std::uint16_t>(0x0100 + h_.versionId);
    if (h_.fileVerId2 != want || h_.fileVerId3 != want)
      r_.add(FindingKind::kDataHeaderInvalid, 0x58, say(Phrase::kHexTwice, want),
             say(Phrase::kHexPair, h_.fileVerId2, h_.fileVerId3));
  }

  void decodeFieldNumbers() {
    // The offset counts from 0x58. An offset of 0, or a list that would run past limit_, is
    // reported and leaves fieldNumbers empty.
    const std::size_t at = kCommonPartSize + h_.fieldNumbersOffset;
    if (at + 2u * h_.numFields <= limit_ && h_.fieldNumbersOffset != 0) {
      h_.fieldNumbers.resize(h_.numFields);
      for (std::size_t i = 0; i < h_.numFields; ++i) h_.fieldNumbers[i] = le16(p_ + at + 2 * i);
    } else {
      r_.add(FindingKind::kDataHeaderInvalid, 0x66, say(Phrase::kFieldNumbersInHeader),
             say(Phrase::kOffset, h_.fieldNumbersOffset));
    }
  }

  // A name the data header points at (relative to 0x58); nullopt when it is not inside the header.
  std::optional<std::string> nameAt(std::uint16_t offset) const {
    const std::size_t at = kCommonPartSize + offset;
    return offset != 0 && at < limit_ ? cString(b_, at, limit_) : std::nullopt;
  }

  void decodeSortAndIndexNames() {
    // A data header must carry a sort order name; it carries an index name only when that offset
    // is nonzero.
    if (auto s = nameAt(h_.sortNameOffset))
      h_.sortOrderName = *s;
    else
      r_.add(FindingKind::kDataHeaderInvalid, 0x6E, say(Phrase::kSortNameInHeader),
             say(Phrase::kOffset, h_.sortNameOffset));
    if (h_.indexNameOffset == 0) return;  // no index name
    if (auto s = nameAt(h_.indexNameOffset))
      h_.indexName = *s;
    else
      r_.add(FindingKind::kDataHeaderInvalid, 0x68, say(Phrase::kIndexNameInHeader),
             say(Phrase::kOffset, h_.indexNameOffset));
  }

  void checkCodePage() {
    if (!knownCodePage(h_.codePage))
      r_.add(FindingKind::kCodePageUnknown, 0x6A, say(Phrase::kDocumentedCodePage), number(h_.codePage));
  }

  void checkSortOrder() {
    // The name decides where there is one: one byte serves two names.
    if (h_.isTableLike() && !Collation::forSortOrder(h_.sortOrder, h_.sortOrderName).known())
      r_.add(FindingKind::kSortOrderUnknown, 0x29, say(Phrase::kDocumentedSortOrder), say(Phrase::kHex, h_.sortOrder))
          .detail = h_.sortOrderName.empty() ? say(Phrase::kKeysComparedAsBytes)
                                             : sayNamed(Phrase::kNamedKeysComparedAsBytes, h_.sortOrderName);
  }

  bool checkHeaderSize() {
    // The header must reach at least to the end of the names and, when the file has blocks, must
    // not pass the end of the file. A wrong size is still usable if it covers the 0x58-byte common
    // part.
    if (h_.headerSize >= namesEnd_ && (h_.headerSize <= fileSize_ || h_.fileBlocks == 0)) return true;
    r_.add(FindingKind::kHeaderSizeInvalid, 0x02,
           say(Phrase::kHeaderSizeBounds, static_cast<std::int64_t>(namesEnd_), static_cast<std::int64_t>(fileSize_)),
           number(h_.headerSize));
    return h_.headerSize >= kCommonPartSize;
  }

  void checkEncryption() {
    // Table-like files with a data header must hold kEncryptedMarker in encryption1. For those
    // files the kEncrypted note points at 0x5C, where encryption2 holds the key; for other files
    // it points at 0x25.
    const bool markerExpected = h_.isTableLike() && h_.hasDataHeader;
    if (markerExpected && h_.encryption1 != kEncryptedMarker)
      r_.add(FindingKind::kHeaderCounterImplausible, 0x25, say(Phrase::kHex, kEncryptedMarker),
             say(Phrase::kHex, h_.encryption1));
    if (h_.encrypted()) r_.add(FindingKind::kEncrypted, markerExpected ? 0x5C : 0x25, {}, {});
  }

  void checkFlagsAndCounters() {
    const Header& h = h_;
    // The two modified flags give one finding, placed at whichever of them is set first.
    if (h.modifiedFlags1 != 0 || h.modifiedFlags2 != 0)
      r_.add(FindingKind::kRebuildFlagSet, h.modifiedFlags1 ? 0x14 : 0x2A, number(0),
             number(h.modifiedFlags1 ? h.modifiedFlags1 : h.modifiedFlags2));
    if (h.indexUpdateRequired != 0)
      r_.add(FindingKind::kRebuildFlagSet, 0x4F, number(0), number(h.indexUpdateRequired)).detail =
          say(Phrase::kIndexesOutOfDate);
    if (h.usedBlocks > h.fileBlocks)
      r_.add(FindingKind::kBlockCountMismatch, 0x0A, say(Phrase::kAtMostFileBlocks, h.fileBlocks),
             number(h.usedBlocks));
    // A maxBlocks that differs from fileBlocks is only a note.
    if (h.maxBlocks != h.fileBlocks)
      r_.add(FindingKind::kBlockCountMismatch, 0x3A, say(Phrase::kFileBlocks, h.fileBlocks), number(h.maxBlocks))
          .severity = Severity::kNote;
    // An index tree with levels must have its root among the file's blocks, 1 to fileBlocks.
    if (h.isIndexTree() && h.indexLevels > 0 && (h.indexRoot == 0 || h.indexRoot > h.fileBlocks))
      r_.add(FindingKind::kIndexTreeDamaged, 0x1E, say(Phrase::kRootWithin, 1, h.fileBlocks), number(h.indexRoot));
  }

  std::span<const std::uint8_t> b_;
  const std::uint8_t* p_;
  std::uint64_t fileSize_;
  FileKind expected_;
  Reporter r_;
  Header h_;
  VariablePart layout_;
  std::size_t limit_ = 0;     // the header's bytes that are in the file
  // End of the names as set by decodeNames; checkHeaderSize requires the header to reach it.
  std::size_t namesEnd_ = 0;
};

// b: the file's first bytes (all of them, or at least the header's room).
std::optional<Header> parseHead(std::span<const std::uint8_t> b, std::uint64_t fileSize, bool allZero,
                                FileKind expected, std::string_view fileName, Findings* findings) {
  return HeadParser(b, fileSize, expected, Reporter{findings, std::string(fileName)}).run(allZero);
}
}  // namespace

std::optional<Header> parseHeader(std::span<const std::uint8_t> b, FileKind expected,
                                  std::string_view fileName, Findings* findings) {
  // The span is taken as the whole file, so its size serves as the file size.
  const bool allZero = std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
  return parseHead(b, b.size(), allZero, expected, fileName, findings);
}

std::optional<Header> parseHeader(const FileHead& head, FileKind expected, std::string_view fileName,
                                  Findings* findings) {
  // The FileHead already holds the file size and whether its bytes are all zero.
  return parseHead(head.bytes, head.fileSize, head.allZero, expected, fileName, findings);
}

std::optional<Header> parseTemplateHeader(std::span<const std::uint8_t> bytes, FileKind expected,
                                          std::string_view fileName) {
  // A template must parse with no damage-level findings. Notes are allowed, and all findings are
  // discarded afterwards.
  Findings damage;
  std::optional<Header> h = parseHeader(bytes, expected, fileName, &damage);
  if (damage.anyDamage()) return std::nullopt;
  return h;
}

// Counts the bytes the header uses, laid out as serializeHeader writes them. A file that is not
// table-like ends after its table name area.
std::uint32_t computeRealHeaderSize(const Header& h) {
  const bool tableLike = h.isTableLike();
  const bool dataHeader = tableLike && hasDataHeader(h.versionId);
  const std::size_t n = h.fields.size();
  std::size_t size = variablePart(dataHeader, tableLike, h.versionId, n).fieldNames;
  if (!tableLike) return static_cast<std::uint32_t>(size);
  for (const FieldDef& f : h.fields) size += f.name.size() + 1;
  // A data header adds two bytes of field number per field, the sort name with its NUL, and the
  // index name with its NUL only when there is one.
  if (dataHeader) {
    size += 2 * n;
    size += h.sortOrderName.size() + 1;
    if (!h.indexName.empty()) size += h.indexName.size() + 1;
  } else {
    size += 6;  // 3.x files end their used part with six zero bytes
  }
  return static_cast<std::uint32_t>(size);
}

// Rounds up to a multiple of 0x800: 2330 used bytes give 4096, and exactly 2048 stays 2048.
std::uint32_t chooseHeaderSize(const Header& h) {
  const std::uint32_t used = computeRealHeaderSize(h);
  return (used + 0x7FF) / 0x800 * 0x800;
}

namespace {
// Copies the text without a terminator; the zero-filled buffer supplies it.
void putText(std::uint8_t* p, const std::string& text) { std::memcpy(p, text.data(), text.size()); }
}  // namespace

std::vector<std::uint8_t> serializeHeader(const Header& h) {
  const std::uint32_t used = computeRealHeaderSize(h);
  // A header size below the bytes needed yields an empty vector.
  if (h.headerSize < used) return {};
  std::vector<std::uint8_t> out(h.headerSize, 0);
  std::uint8_t* p = out.data();
  const bool tableLike = h.isTableLike();
  const bool dataHeader = tableLike && hasDataHeader(h.versionId);
  const auto n = static_cast<std::uint16_t>(h.fields.size());
  // The fixed fields as written: counts, sizes and offsets follow what is written after them.
  Header fixed = h;
  // numFields and realHeaderSize are set from the fields and layout actually written, not from the
  // values stored in h.
  fixed.numFields = n;
  fixed.realHeaderSize = static_cast<std::uint16_t>(used);
  const auto relative = [](std::size_t at) { return static_cast<std::uint16_t>(at - kCommonPartSize); };

  const VariablePart at = variablePart(dataHeader, tableLike, h.versionId, n);
  std::size_t pos = at.fieldList;
  for (const FieldDef& f : h.fields) {
    p[pos++] = static_cast<std::uint8_t>(f.type);
    p[pos++] = f.sizeByte;
  }
  // At most area - 1 bytes are copied, so a longer name is cut and still ends in a zero byte.
  std::memcpy(p + at.tableName, h.tableName.data(), std::min(h.tableName.size(), tableNameArea(h.versionId) - 1));
  pos = at.fieldNames;
  if (tableLike) {
    for (const FieldDef& f : h.fields) {
      putText(p + pos, f.name);
      pos += f.name.size() + 1;
    }
  }
  if (dataHeader) {
    fixed.fileVerId2 = fixed.fileVerId3 = static_cast<std::uint16_t>(0x0100 + h.versionId);
    // The data header's offsets count from 0x58 and point at what is written next: the field
    // numbers, then the sort name, then the index name.
    fixed.fieldNumbersOffset = relative(pos);
    for (std::size_t i = 0; i < n; ++i)
      putLe16(p + pos + 2 * i, i < h.fieldNumbers.size() ? h.fieldNumbers[i] : static_cast<std::uint16_t>(i + 1));
    pos += 2u * n;
    fixed.sortNameOffset = relative(pos);
    putText(p + pos, h.sortOrderName);
    pos += h.sortOrderName.size() + 1;
    // An empty index name gets offset 0, which the parser reads as no index name.
    fixed.indexNameOffset = h.indexName.empty() ? 0 : relative(pos);
    putText(p + pos, h.indexName);
  }

  // The fixed fields are written last, once the offsets they hold are known.
  encodePart(fixed, HeaderPart::kCommon, p);
  if (dataHeader) encodePart(fixed, HeaderPart::kData, p);
  // Bytes every writer sets that the Header does not keep.
  if (tableLike && !h.encrypted()) {
    p[0x3E] = 0x1F;
    p[0x3F] = 0x0F;
  }
  if (dataHeader) {
    p[0x56] = 0x20;
    p[0x6C] = 0x01;
    p[0x6D] = 0x01;
  }
  return out;
}

// Writes into an existing header only what a rebuild changes: regenerated fields from h, and
// cleared flags as 0. Kept fields and bytes outside the table stay as they are. Every regenerated
// or cleared field lies below 0x58, so a common part is enough.
void storeCounters(const Header& h, std::span<std::uint8_t> raw) {
  if (raw.size() < kCommonPartSize) return;
  for (const HeaderField& f : kHeaderFields) {
    if (f.onRebuild == OnRebuild::kRegenerated) storeLe(raw.data() + f.offset, f.width, valueOf(f, h));
    if (f.onRebuild == OnRebuild::kCleared) storeLe(raw.data() + f.offset, f.width, 0);
  }
}

}  // namespace px
