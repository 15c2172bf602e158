// Paradox format basics: field types, their stored sizes, file kinds and versions, and the
// encoding of field values inside records and index keys.
//
// Values in records are big-endian with a sign trick so that memcmp orders them numerically;
// all-zero bytes mean blank (NULL), which is distinct from zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace px {

enum class FieldType : std::uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBlob = 0x0D,
  kFormattedMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoInc = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

bool isKnownFieldType(std::uint8_t code);
// M, B, F, O, G: leader + 10-byte descriptor
inline bool isBlobType(FieldType t) {
  return t == FieldType::kMemo || t == FieldType::kBlob || t == FieldType::kFormattedMemo ||
         t == FieldType::kOle || t == FieldType::kGraphic;
}
// Whether a field of this type can be part of a key: every type but the blob types.
bool isKeyableType(FieldType t);
// 'A', 'D', 'S', 'I', '$', 'N', 'L', 'M', 'B', 'F', 'O', 'G', 'T', '@', '+', '#', 'Y'.
char typeLetter(FieldType t);
std::string_view typeName(FieldType t);

// Bytes the field takes in a record, from the header's type and size byte; 0 when the pair is not
// valid (unknown type, size the type does not allow). BCD takes 17 whatever its size byte says
// (there the byte is the number of decimals, 0..32); blob types take their size byte (leader + 10,
// so at least 10).
std::uint16_t storedSize(std::uint8_t typeCode, std::uint8_t sizeByte);

// The header size byte a writer stores for a type: the fixed size for fixed-size types; for
// variable ones the caller's value (alpha/bytes length, blob leader + 10, BCD decimals).
std::optional<std::uint8_t> sizeByteFor(FieldType t, unsigned requested);

// One field as the header describes it. `name` is in the table's code page, without the NUL.
struct FieldDef {
  FieldType type = FieldType::kAlpha;
  std::uint8_t sizeByte = 0;
  std::string name;

  std::uint16_t size() const { return storedSize(static_cast<std::uint8_t>(type), sizeByte); }
  // Leader length of a blob field (size - 10); 0 for other types.
  std::uint16_t leader() const { return isBlobType(type) && size() >= 10 ? size() - 10 : 0; }
};

// Whether a record of these fields points into a memo/BLOB file.
inline bool anyBlobField(std::span<const FieldDef> fields) {
  for (const FieldDef& f : fields)
    if (isBlobType(f.type)) return true;
  return false;
}

// fileType byte (0x04).
enum class FileType : std::uint8_t {
  kKeyedTable = 0,
  kPrimaryIndex = 1,
  kUnkeyedTable = 2,
  kSecondaryNonIncremental = 3,  // .Xnn of an unkeyed table
  kSecondaryTree = 4,            // .Ynn
  kSecondaryIncremental = 5,     // .Xnn of a keyed table
  kCompositeNonIncremental = 6,  // .XGn, unkeyed table
  kCompositeTree = 7,            // .YGn
  kCompositeIncremental = 8,     // .XGn, keyed table
};
// A damaged header can hold any byte here; parseHeader settles it to one of the kinds above.
inline bool isKnownFileType(FileType t) { return static_cast<std::uint8_t>(t) <= 8; }
bool isTableLike(FileType t);  // .DB and .X: field names, data header (4.x+)
bool isIndexTree(FileType t);  // .PX and .Y
// An .X kept up to date on every change of its (keyed) table: its rows end with the primary key.
inline bool isMaintainedIndex(FileType t) {
  return t == FileType::kSecondaryIncremental || t == FileType::kCompositeIncremental;
}

// fileVersionID byte (0x39): 3 = 3.0, 4 = 3.5, 5..9 = 4.x, 10..11 = 5.x, 12 = 7.x.
inline constexpr std::uint8_t kVersion30 = 3, kVersion35 = 4, kVersion4 = 9, kVersion5 = 11,
                              kVersion7 = 12;
bool isKnownVersion(std::uint8_t versionId);
inline bool hasDataHeader(std::uint8_t versionId) { return versionId >= 5; }
inline std::size_t tableNameArea(std::uint8_t versionId) { return versionId >= 12 ? 261 : 79; }

inline constexpr std::size_t kBlockHeaderSize = 6;
inline constexpr std::size_t kMbUnit = 4096;

// ---------------------------------------------------------------------------------------------
// Value codec. Decoders take exactly the field's bytes and return nullopt for blank (all zero).
// They never fail otherwise: odd bytes decode to whatever they mean; validateField() judges them.

// (Inline: they sit in the innermost loop of every reader.)
inline std::optional<std::int16_t> decodeShort(const std::uint8_t* p) {  // 2 bytes
  if ((p[0] | p[1]) == 0) return std::nullopt;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(((p[0] ^ 0x80u) << 8) | p[1]));
}
// The 4 bytes of I, D, T and + as the big-endian word they store (0: blank).
inline std::uint32_t storedWord32(const std::uint8_t* p) {
  std::uint32_t u;
  std::memcpy(&u, p, 4);
  return __builtin_bswap32(u);
}
inline std::optional<std::int32_t> decodeLong(const std::uint8_t* p) {  // 4 bytes: I, D, T, +
  const std::uint32_t u = storedWord32(p);
  if (u == 0) return std::nullopt;
  return static_cast<std::int32_t>(u ^ 0x80000000u);
}
inline std::optional<double> decodeDouble(const std::uint8_t* p) {  // 8 bytes: N, $, @
  std::uint64_t u;
  std::memcpy(&u, p, 8);
  u = __builtin_bswap64(u);  // stored big-endian
  if (u == 0) return std::nullopt;
  u = (u & (std::uint64_t{1} << 63)) ? u & ~(std::uint64_t{1} << 63) : ~u;
  double d;
  std::memcpy(&d, &u, 8);
  return d;
}
// 0x80 false, 0x81 true; blank (0) -> nullopt. Any other byte: true when bit 0 is set (and
// validateField reports it).
inline std::optional<bool> decodeLogical(std::uint8_t b) {
  if (b == 0) return std::nullopt;
  return (b & 1) != 0;
}
// Decimal text of a 17-byte BCD ("-1.23", "0.00"); nullopt for blank. Nibbles above 9 are read as
// their value mod 10 (real files hold them; validateField reports them).
std::optional<std::string> decodeBcd(const std::uint8_t* p, unsigned decimals);

// Encoders write exactly the field's bytes. The blank sentinel values (-32768, -2^31) cannot be
// stored: encoding them yields false.
void encodeBlank(std::uint8_t* p, std::size_t size);
bool encodeShort(std::uint8_t* p, std::int16_t v);
bool encodeLong(std::uint8_t* p, std::int32_t v);
void encodeDouble(std::uint8_t* p, double v);
void encodeLogical(std::uint8_t* p, bool v);
// From decimal text ("-12.345"): false when it is no number or has more than 32 - decimals integer
// digits. Extra fraction digits are rounded half away from zero.
bool encodeBcd(std::uint8_t* p, std::string_view decimal, unsigned decimals);

// Date <-> proleptic Gregorian calendar (day 1 = 0001-01-01).
std::int32_t dateFromCivil(int year, unsigned month, unsigned day);
inline constexpr std::int32_t kLastDayNumber = 3'652'059;  // dateFromCivil(9999, 12, 31)
void civilFromDate(std::int32_t dayNumber, int& year, unsigned& month, unsigned& day);
// Timestamp value: ms since 0000-12-31 = dayNumber * 86'400'000 + msOfDay.
inline double timestampFrom(std::int32_t dayNumber, std::int64_t msOfDay) {
  return static_cast<double>(dayNumber) * 86'400'000.0 + static_cast<double>(msOfDay);
}

// Why a field's bytes are not what any writer produces; kNone when fine.
enum class ValueIssue : std::uint8_t {
  kNone,
  kLogicalByte,       // not 0, 0x80, 0x81
  kTimeRange,         // time outside 0..86'399'999 ms
  kDateRange,         // a day number more than 9999 years away from year 1
  kBcdDigits,         // BCD nibble above 9 (seen in real files: a note, not damage)
  kBcdHeader,         // BCD byte 0 has bit 6 clear though digits follow (a note)
  kAlphaAfterNul,     // alpha/bytes padding not all zero after the first NUL
  kDoubleNan,         // a number that decodes to NaN or infinity
  kBlobDescriptor,    // blob: length 0 but other descriptor bytes non-zero, or offset not 4096-aligned
};

// The 10-byte descriptor after a blob field's leader (all little-endian).
struct BlobDescriptor {
  std::uint32_t offset = 0;   // file offset of the MB block (bits 8..31 of the first word << 8)
  std::uint8_t slot = 0;      // 0..63 in a type-3 block; 0xFF for a type-2 block
  std::uint32_t length = 0;   // whole value length in bytes
  std::uint16_t modNumber = 0;

  bool blank() const { return offset == 0 && slot == 0 && length == 0 && modNumber == 0; }
};
inline BlobDescriptor decodeBlobDescriptor(const std::uint8_t* p) {  // 10 bytes
  BlobDescriptor d;
  const std::uint32_t w = std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) |
                          (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
  d.offset = w & 0xFFFFFF00u;
  d.slot = static_cast<std::uint8_t>(w & 0xFF);
  d.length = std::uint32_t{p[4]} | (std::uint32_t{p[5]} << 8) | (std::uint32_t{p[6]} << 16) |
             (std::uint32_t{p[7]} << 24);
  d.modNumber = static_cast<std::uint16_t>(p[8] | (p[9] << 8));
  return d;
}
void encodeBlobDescriptor(std::uint8_t* p, const BlobDescriptor& d);

// ---------------------------------------------------------------------------------------------
// Value rules.

// Whether validateField can find fault with a field of this type: S, I, + and Y take any bytes.
inline bool hasValueRules(FieldType t) {
  return t != FieldType::kShort && t != FieldType::kLong && t != FieldType::kAutoInc && t != FieldType::kBytes;
}

// Whether text bytes are followed by nothing but zero once the first NUL comes (the padding every
// writer leaves): no zero byte has a non-zero byte after it. Eight bytes at a time, as this runs
// for every alpha field of every record; a field not a multiple of eight ends with a word that
// overlaps the one before (a pair looked at twice changes nothing).
inline bool textPaddingClean(const std::uint8_t* p, std::size_t size) {
  if (size < 8) {
    unsigned dirty = 0;
    for (std::size_t i = 1; i < size; ++i)
      dirty |= static_cast<unsigned>(p[i - 1] == 0) & static_cast<unsigned>(p[i] != 0);
    return dirty == 0;
  }
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL, kHigh = 0x8080808080808080ULL;
  // The word at `at` (byte k at bits 8k..8k+7), given whether the byte before it is zero.
  const auto clean = [p](std::size_t at, std::uint64_t zeroBefore) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    const std::uint64_t zero = ~(((w & kLow7) + kLow7) | w | kLow7);  // 0x80 in each zero byte
    return (((zero << 8) | (zeroBefore << 7)) & ~zero & kHigh) == 0;
  };
  std::size_t at = 0;
  for (; at + 8 <= size; at += 8)
    if (!clean(at, at > 0 && p[at - 1] == 0)) return false;
  return at == size || clean(size - 8, p[size - 9] == 0);
}

inline bool allZeroBytes(const std::uint8_t* p, std::size_t size) {
  unsigned any = 0;
  for (std::size_t i = 0; i < size; ++i) any |= p[i];
  return any == 0;
}

// Why the bytes of a field are not a value of its type (kNone when they are). Inline: it runs for
// every field of every record a verification or rebuild reads.
inline ValueIssue validateField(FieldType type, const std::uint8_t* p, std::size_t size) {
  switch (type) {
    case FieldType::kLogical:
      return (p[0] == 0 || p[0] == 0x80 || p[0] == 0x81) ? ValueIssue::kNone : ValueIssue::kLogicalByte;
    // The ranges are checked on the stored words (see decodeLong, decodeDouble): no branch.
    case FieldType::kTime: {  // blank, or 0 <= ms < 86'400'000
      const std::uint32_t u = storedWord32(p);
      return (u == 0 || u - 0x80000000u < 86'400'000u) ? ValueIssue::kNone : ValueIssue::kTimeRange;
    }
    case FieldType::kDate: {
      // Native files hold dates a little before year 1 (day numbers below 1); only values beyond
      // ten thousand years either way are no date at all: blank, or -kLast <= day <= kLast.
      const std::uint32_t u = storedWord32(p);
      constexpr auto kLast = static_cast<std::uint32_t>(kLastDayNumber);
      return (u == 0 || u - 0x80000000u + kLast <= 2 * kLast) ? ValueIssue::kNone : ValueIssue::kDateRange;
    }
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp: {
      // Not finite: an exponent of all ones once decoded, which a negative value (sign bit clear,
      // stored inverted) shows as all zeros.
      std::uint64_t u;
      std::memcpy(&u, p, 8);
      u = __builtin_bswap64(u);
      const std::uint64_t exponent = (u >> 52) & 0x7FF;
      const bool finite = (u >> 63) != 0 ? exponent != 0x7FF : exponent != 0;
      return (u == 0 || finite) ? ValueIssue::kNone : ValueIssue::kDoubleNan;
    }
    case FieldType::kBcd: {
      if (p[0] == 0) return allZeroBytes(p, 17) ? ValueIssue::kNone : ValueIssue::kBcdHeader;
      if ((p[0] & 0x40) == 0) return ValueIssue::kBcdHeader;
      const bool negative = (p[0] & 0x80) == 0;
      for (int i = 1; i < 17; ++i) {
        const std::uint8_t b = negative ? static_cast<std::uint8_t>(p[i] ^ 0xFF) : p[i];
        if ((b >> 4) > 9 || (b & 0x0F) > 9) return ValueIssue::kBcdDigits;
      }
      return ValueIssue::kNone;
    }
    case FieldType::kAlpha:
      return textPaddingClean(p, size) ? ValueIssue::kNone : ValueIssue::kAlphaAfterNul;
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFormattedMemo:
    case FieldType::kOle:
    case FieldType::kGraphic: {
      if (size < 10) return ValueIssue::kBlobDescriptor;
      const BlobDescriptor d = decodeBlobDescriptor(p + size - 10);
      if (d.length == 0) return d.blank() ? ValueIssue::kNone : ValueIssue::kBlobDescriptor;
      if (d.offset % kMbUnit != 0) return ValueIssue::kBlobDescriptor;
      return ValueIssue::kNone;
    }
    default:
      return ValueIssue::kNone;
  }
}

}  // namespace px
