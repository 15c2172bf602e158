/*
 * Holds the Paradox field type codes, field sizes and file-type tests, and the codecs that turn
 * values into the bytes a record stores. Short and long integers are stored big-endian with the
 * sign bit flipped, and doubles with a sign-dependent bit flip, so comparing the bytes orders the
 * values as numbers. BCD values take 17 bytes: a header byte with sign and decimals, then 32 digit
 * nibbles, inverted for negatives. Dates are day numbers with 0001-01-01 as 1, and blob
 * descriptors are 10 little-endian bytes. All-zero bytes are the blank value.
 */
#include "paradox/format.h"

#include <cmath>
#include <cstring>

#include "paradox/findings.h"

namespace px {

// Accepts exactly 17 type codes; any other byte, 0 included, is not a field type.
bool isKnownFieldType(std::uint8_t code) {
  switch (code) {
    case 0x01: case 0x02: case 0x03: case 0x04: case 0x05: case 0x06: case 0x09: case 0x0C:
    case 0x0D: case 0x0E: case 0x0F: case 0x10: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18:
      return true;
    default:
      return false;
  }
}


bool isKeyableType(FieldType t) { return !isBlobType(t); }

// One-character code per type, with '?' for a value outside the enumerators.
char typeLetter(FieldType t) {
  switch (t) {
    case FieldType::kAlpha: return 'A';
    case FieldType::kDate: return 'D';
    case FieldType::kShort: return 'S';
    case FieldType::kLong: return 'I';
    case FieldType::kCurrency: return '$';
    case FieldType::kNumber: return 'N';
    case FieldType::kLogical: return 'L';
    case FieldType::kMemo: return 'M';
    case FieldType::kBlob: return 'B';
    case FieldType::kFormattedMemo: return 'F';
    case FieldType::kOle: return 'O';
    case FieldType::kGraphic: return 'G';
    case FieldType::kTime: return 'T';
    case FieldType::kTimestamp: return '@';
    case FieldType::kAutoInc: return '+';
    case FieldType::kBcd: return '#';
    case FieldType::kBytes: return 'Y';
  }
  return '?';
}

// English name of a type: its phrase template, or "unknown" when typePhrase does not know the
// type.
std::string_view typeName(FieldType t) {
  const Phrase p = typePhrase(static_cast<std::uint8_t>(t));
  return p == Phrase::kTypeUnknown ? std::string_view("unknown") : phraseTemplate(p);
}

// Returns the bytes a field takes in a record, from its type code and size byte, or 0 when the
// pair is invalid. Alpha and Bytes take the size byte as it is. Fixed types accept only their own
// width, so a Long with size byte 8 gives 0. BCD always takes 17 bytes for size bytes 0 to 32, and
// blob types take 10 to 250.
std::uint16_t storedSize(std::uint8_t typeCode, std::uint8_t sizeByte) {
  if (!isKnownFieldType(typeCode)) return 0;
  const auto t = static_cast<FieldType>(typeCode);
  auto fixed = [&](std::uint8_t n) -> std::uint16_t { return sizeByte == n ? n : 0; };
  switch (t) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      return sizeByte;  // 0 is invalid and comes back as 0
    case FieldType::kDate:
    case FieldType::kLong:
    case FieldType::kTime:
    case FieldType::kAutoInc:
      return fixed(4);
    case FieldType::kShort:
      return fixed(2);
    case FieldType::kCurrency:
    case FieldType::kNumber:
    case FieldType::kTimestamp:
      return fixed(8);
    case FieldType::kLogical:
      return fixed(1);
    case FieldType::kBcd:
      // 17 is the header byte plus 16 bytes of digit nibbles, the layout that decodeBcd and
      // encodeBcd use.
      return sizeByte <= 32 ? 17 : 0;
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFormattedMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      return sizeByte >= 10 && sizeByte <= 250 ? sizeByte : 0;
  }
  return 0;
}

// Returns the size byte to write for a type. Fixed types ignore requested; Alpha and Bytes take 1
// to 255, BCD 0 to 32, and the rest 10 to 250, with nullopt outside those ranges. For the known
// types this gives exactly the pairs storedSize accepts.
std::optional<std::uint8_t> sizeByteFor(FieldType t, unsigned requested) {
  switch (t) {
    case FieldType::kDate: case FieldType::kLong: case FieldType::kTime: case FieldType::kAutoInc:
      return 4;
    case FieldType::kShort: return 2;
    case FieldType::kCurrency: case FieldType::kNumber: case FieldType::kTimestamp: return 8;
    case FieldType::kLogical: return 1;
    case FieldType::kAlpha: case FieldType::kBytes:
      if (requested < 1 || requested > 255) return std::nullopt;
      return static_cast<std::uint8_t>(requested);
    case FieldType::kBcd:
      if (requested > 32) return std::nullopt;
      return static_cast<std::uint8_t>(requested);
    default:  // blob types: leader + 10
      if (requested < 10 || requested > 250) return std::nullopt;
      return static_cast<std::uint8_t>(requested);
  }
}

bool isTableLike(FileType t) {
  switch (t) {
    case FileType::kKeyedTable: case FileType::kUnkeyedTable: case FileType::kSecondaryNonIncremental:
    case FileType::kSecondaryIncremental: case FileType::kCompositeNonIncremental:
    case FileType::kCompositeIncremental:
      return true;
    default:
      return false;
  }
}
bool isIndexTree(FileType t) {
  return t == FileType::kPrimaryIndex || t == FileType::kSecondaryTree || t == FileType::kCompositeTree;
}
// Version ids 3 through 12.
bool isKnownVersion(std::uint8_t v) { return v >= 3 && v <= 12; }

// ---- codec ----

std::optional<std::string> decodeBcd(const std::uint8_t* p, unsigned decimals) {
  // A header byte of 0 is the blank value. A set bit 7 means positive; a negative value stores its
  // digit bytes inverted, so they are flipped back first. The decimals argument, capped at 32,
  // decides where the point goes; the header byte's low bits are not read for that.
  if (p[0] == 0) return std::nullopt;
  // Byte 0 with only the decimals and no digits: how some native files store an empty value.
  if ((p[0] & 0xC0) == 0 && allZeroBytes(p + 1, 16)) return std::nullopt;
  if (decimals > 32) decimals = 32;
  const bool negative = (p[0] & 0x80) == 0;
  char digits[32];
  for (int i = 0; i < 16; ++i) {
    std::uint8_t b = p[1 + i];
    if (negative) b = static_cast<std::uint8_t>(b ^ 0xFF);
    // A nibble above 9 is read modulo 10, so a damaged digit still prints as a digit.
    digits[2 * i] = static_cast<char>('0' + (b >> 4) % 10);
    digits[2 * i + 1] = static_cast<char>('0' + (b & 0x0F) % 10);
  }
  std::string out;
  if (negative) out.push_back('-');
  // Leading zeros are dropped down to one integer digit. With decimals 2 and digits ending in
  // …01234, the result is "12.34". With decimals 32 there are no integer digits, so the result is
  // "0." followed by all 32 digits.
  const unsigned intDigits = 32 - decimals;
  unsigned first = 0;
  while (first + 1 < intDigits && digits[first] == '0') ++first;
  if (intDigits == 0)
    out.push_back('0');
  else
    out.append(digits + first, digits + intDigits);
  if (decimals > 0) {
    out.push_back('.');
    out.append(digits + intDigits, digits + 32);
  }
  return out;
}

// All-zero bytes are the blank value of every type; decodeBcd reads a zero header byte as empty.
void encodeBlank(std::uint8_t* p, std::size_t size) { std::memset(p, 0, size); }

// Stored big-endian with the sign bit flipped, so unsigned byte order matches numeric order: 0
// gives 80 00, 1 gives 80 01 and -1 gives 7F FF. INT16_MIN would come out as 00 00, the blank
// value, so it is refused.
bool encodeShort(std::uint8_t* p, std::int16_t v) {
  if (v == INT16_MIN) return false;
  const auto u = static_cast<std::uint16_t>(v);
  p[0] = static_cast<std::uint8_t>((u >> 8) ^ 0x80);
  p[1] = static_cast<std::uint8_t>(u);
  return true;
}

// Uses the same scheme as encodeShort in four bytes. INT32_MIN is refused because it would encode
// as blank.
bool encodeLong(std::uint8_t* p, std::int32_t v) {
  if (v == INT32_MIN) return false;
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>((u >> 24) ^ 0x80);
  p[1] = static_cast<std::uint8_t>(u >> 16);
  p[2] = static_cast<std::uint8_t>(u >> 8);
  p[3] = static_cast<std::uint8_t>(u);
  return true;
}

// A negative double has every bit inverted, and any other double gets its sign bit set; the bytes
// then go out big-endian, so byte order follows numeric order. For example, 1.0 (0x3FF0…) becomes
// 0xBFF0…, and -1.0 (0xBFF0…) becomes 0x400F…FF.
void encodeDouble(std::uint8_t* p, double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, 8);
  if (u & (std::uint64_t{1} << 63))
    u = ~u;
  else
    u |= std::uint64_t{1} << 63;
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(u);
    u >>= 8;
  }
}

// Both values are nonzero, so a stored logical is never mistaken for blank.
void encodeLogical(std::uint8_t* p, bool v) { p[0] = v ? 0x81 : 0x80; }

// Accepts an optional sign, digits and an optional fraction, and nothing else; at least one digit
// is needed. Fraction digits beyond decimals round half up on the first dropped digit. With
// decimals 2, "12.345" stores 12.35, and "-0.001" rounds to zero and is stored as positive.
bool encodeBcd(std::uint8_t* p, std::string_view text, unsigned decimals) {
  if (decimals > 32) return false;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  std::string intPart, fracPart;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') intPart.push_back(text[i++]);
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') fracPart.push_back(text[i++]);
  }
  if (i != text.size() || (intPart.empty() && fracPart.empty())) return false;
  // 32 digit nibbles: integer digits right-aligned before the fraction.
  std::uint8_t digits[33] = {};  // one spare in front for a rounding carry
  const unsigned intDigits = 32 - decimals;
  std::size_t firstNonZero = 0;
  while (firstNonZero < intPart.size() && intPart[firstNonZero] == '0') ++firstNonZero;
  const std::size_t significant = intPart.size() - firstNonZero;
  // More significant integer digits than 32 - decimals do not fit.
  if (significant > intDigits) return false;
  for (std::size_t k = 0; k < significant; ++k)
    digits[1 + intDigits - significant + k] = static_cast<std::uint8_t>(intPart[firstNonZero + k] - '0');
  for (unsigned k = 0; k < decimals && k < fracPart.size(); ++k)
    digits[1 + intDigits + k] = static_cast<std::uint8_t>(fracPart[k] - '0');
  if (fracPart.size() > decimals && fracPart[decimals] >= '5') {
    // The carry runs leftward from the last digit. Reaching the spare digits[0] means the rounded
    // value needs 33 digits.
    int k = 32;
    while (k >= 0) {
      if (++digits[k] < 10) break;
      digits[k] = 0;
      --k;
    }
    if (digits[0] != 0) return false;  // carried past the 32 digits
  }
  bool anyDigit = false;
  for (int k = 1; k <= 32; ++k) anyDigit = anyDigit || digits[k] != 0;
  if (!anyDigit) negative = false;
  // The header byte holds 0x80 for positive, 0x40 always, and decimals in the low bits. The
  // constant 0x40 keeps the byte nonzero, so a zero value is never read as blank or as decodeBcd's
  // empty form.
  p[0] = static_cast<std::uint8_t>((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int k = 0; k < 16; ++k) {
    auto b = static_cast<std::uint8_t>((digits[1 + 2 * k] << 4) | digits[2 + 2 * k]);
    p[1 + k] = negative ? static_cast<std::uint8_t>(b ^ 0xFF) : b;
  }
  return true;
}

// Days from 1970-01-01 for a proleptic Gregorian date, and back (the well-known era algorithm).
namespace {
constexpr std::int64_t kOrdinalOf1970 = 719163;  // day number of 1970-01-01 when 0001-01-01 = 1

// Shifts the year to start in March so the leap day falls at its end, splits time into 400-year
// eras of 146097 days, and counts from 1970-01-01, which is 719468 days after 0000-03-01.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
}  // namespace

// Day numbers count 0001-01-01 as 1, so 1970-01-01 gives 0 + 719163 = 719163.
std::int32_t dateFromCivil(int year, unsigned month, unsigned day) {
  return static_cast<std::int32_t>(daysFromCivil(year, month, day) + kOrdinalOf1970);
}

// The inverse of dateFromCivil, using the same March-based 400-year eras.
void civilFromDate(std::int32_t dayNumber, int& year, unsigned& month, unsigned& day) {
  std::int64_t z = std::int64_t{dayNumber} - kOrdinalOf1970 + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<int>(y + (month <= 2));
}

// Writes ten little-endian bytes: a 32-bit word whose low byte is the slot and whose upper three
// bytes are offset's, then the 32-bit length, then the 16-bit modification number. The low byte of
// offset is not stored.
void encodeBlobDescriptor(std::uint8_t* p, const BlobDescriptor& d) {
  const std::uint32_t w = (d.offset & 0xFFFFFF00u) | d.slot;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(w >> (8 * i));
  for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<std::uint8_t>(d.length >> (8 * i));
  p[8] = static_cast<std::uint8_t>(d.modNumber);
  p[9] = static_cast<std::uint8_t>(d.modNumber >> 8);
}

}  // namespace px
