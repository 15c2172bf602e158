// Records: a non-owning view that decodes fields on demand (reading), an owning Value (for
// building records and comparing them), and a RecordBuilder that encodes values into record bytes
// (writing).
#pragma once

#include <cstddef>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "paradox/format.h"

namespace px {

struct Header;

// Where each field sits in a record. Built once per file; RecordView points at it.
// For index files (.PX/.Y) three pseudo fields follow the key fields: child block, count and the
// third short, each a kShort of 2 bytes (names "<child>", "<count>", "<third>").
struct FieldSlot {
  FieldType type = FieldType::kAlpha;
  std::uint8_t sizeByte = 0;
  std::uint16_t offset = 0;
  std::uint16_t size = 0;
};

class RecordLayout {
 public:
  RecordLayout() = default;
  // Fields of a .DB/.X header, or key fields + 3 shorts for a .PX/.Y header (by fileType).
  explicit RecordLayout(const Header& h);
  explicit RecordLayout(const std::vector<FieldDef>& fields, std::uint16_t keyFields = 0);

  const std::vector<FieldSlot>& slots() const { return slots_; }
  // Indexes of the fields validateField can find fault with, in field order (hasValueRules).
  const std::vector<std::uint16_t>& ruledFields() const { return ruled_; }
  std::size_t fieldCount() const { return slots_.size(); }
  std::uint32_t recordSize() const { return recordSize_; }
  std::uint16_t keyFields() const { return keyFields_; }
  // Bytes of the leading key fields (the primary key of a .DB; the key part of an index entry).
  std::uint32_t keySize() const { return keySize_; }
  bool valid() const { return valid_; }  // every slot has a non-zero size

 private:
  std::vector<FieldSlot> slots_;
  std::vector<std::uint16_t> ruled_;
  std::uint32_t recordSize_ = 0;
  std::uint16_t keyFields_ = 0;
  std::uint32_t keySize_ = 0;
  bool valid_ = false;
};

// A value, owning its bytes. What the numbers mean depends on the field type:
//   kInteger: S, I, + (the number), D (day number, 0001-01-01 = 1), T (ms since midnight)
//   kReal:    N, $ (the number), @ (ms since 0000-12-31)
//   kLogical: L
//   kText:    A (code-page bytes, no padding), Y (the field's bytes), M/B/F/O/G (the whole value)
//   kBcd:     # (decimal text, "-1.23")
//   kExternal: a blob field whose value is in the .MB (RecordView::value cannot fetch it)
// kNull is blank, which is not the same as 0 or "".
struct Value {
  enum class Kind : std::uint8_t { kNull, kInteger, kReal, kLogical, kText, kBcd, kExternal };
  Kind kind = Kind::kNull;
  std::int64_t integer = 0;
  double real = 0;
  bool logical = false;
  std::string text;

  static Value null() { return {}; }
  static Value ofInteger(std::int64_t v) { Value x; x.kind = Kind::kInteger; x.integer = v; return x; }
  static Value ofReal(double v) { Value x; x.kind = Kind::kReal; x.real = v; return x; }
  static Value ofLogical(bool v) { Value x; x.kind = Kind::kLogical; x.logical = v; return x; }
  static Value ofText(std::string v) { Value x; x.kind = Kind::kText; x.text = std::move(v); return x; }
  static Value ofBcd(std::string v) { Value x; x.kind = Kind::kBcd; x.text = std::move(v); return x; }
  bool isNull() const { return kind == Kind::kNull; }
  bool operator==(const Value&) const = default;
  std::string debugString() const;  // for test output
};

// A blob field as the record holds it.
struct BlobRef {
  std::span<const std::uint8_t> leader;  // the first `leader` bytes of the value (zero padded)
  BlobDescriptor descriptor;
  bool blank() const { return descriptor.length == 0; }
  // The whole value is in the leader (nothing in the .MB).
  bool inRecord() const { return descriptor.length <= leader.size(); }
};

// A view of one record's bytes. Cheap to copy; valid while the bytes it points at are.
class RecordView {
 public:
  RecordView() = default;
  RecordView(const std::uint8_t* data, const RecordLayout* layout) : data_(data), layout_(layout) {}

  std::span<const std::uint8_t> bytes() const { return {data_, layout_->recordSize()}; }
  std::span<const std::uint8_t> field(std::size_t i) const {
    const FieldSlot& s = layout_->slots()[i];
    return {data_ + s.offset, s.size};
  }
  std::span<const std::uint8_t> key() const { return {data_, layout_->keySize()}; }
  const RecordLayout& layout() const { return *layout_; }

  bool isBlank(std::size_t i) const {
    const FieldSlot& s = layout_->slots()[i];
    const std::uint8_t* p = data_ + s.offset;
    if (s.type == FieldType::kAlpha || s.type == FieldType::kBcd || s.type == FieldType::kLogical) return p[0] == 0;
    for (std::size_t k = 0; k < s.size; ++k)
      if (p[k] != 0) return false;
    return true;
  }
  // Typed accessors; nullopt for blank or when the type does not match the accessor.
  std::optional<std::int64_t> integer(std::size_t i) const {  // S, I, +, D, T
    const FieldSlot& s = layout_->slots()[i];
    const std::uint8_t* p = data_ + s.offset;
    switch (s.type) {
      case FieldType::kShort:
        if (auto v = decodeShort(p)) return *v;
        return std::nullopt;
      case FieldType::kLong:
      case FieldType::kDate:
      case FieldType::kTime:
      case FieldType::kAutoInc:
        if (auto v = decodeLong(p)) return *v;
        return std::nullopt;
      default:
        return std::nullopt;
    }
  }
  std::optional<double> real(std::size_t i) const {  // N, $, @
    const FieldSlot& s = layout_->slots()[i];
    if (s.type != FieldType::kNumber && s.type != FieldType::kCurrency && s.type != FieldType::kTimestamp)
      return std::nullopt;
    return decodeDouble(data_ + s.offset);
  }
  std::optional<bool> logical(std::size_t i) const {  // L
    const FieldSlot& s = layout_->slots()[i];
    if (s.type != FieldType::kLogical) return std::nullopt;
    return decodeLogical(data_[s.offset]);
  }
  // A: up to the first NUL; Y: all bytes; other types: empty.
  std::string_view text(std::size_t i) const {
    const FieldSlot& s = layout_->slots()[i];
    const char* p = reinterpret_cast<const char*>(data_ + s.offset);
    if (s.type == FieldType::kAlpha) return {p, textLength(data_ + s.offset, s.size)};
    if (s.type == FieldType::kBytes) return {p, s.size};
    return {};
  }
  std::optional<std::string> bcd(std::size_t i) const;       // #
  BlobRef blob(std::size_t i) const;                         // M, B, F, O, G
  // Any field as a Value (allocates for text). Blob fields: kText when the whole value is in the
  // record, kExternal when it is in the .MB (use MemoFile::fetch), kNull when blank.
  Value value(std::size_t i) const;
  ValueIssue issue(std::size_t i) const {
    const FieldSlot& s = layout_->slots()[i];
    return validateField(s.type, data_ + s.offset, s.size);
  }

 private:
  // Bytes before the first NUL, eight at a time (alpha fields are short; a library call costs
  // more than the scan).
  static std::size_t textLength(const std::uint8_t* p, std::size_t size) {
    static_assert(std::endian::native == std::endian::little, "the zero-byte scan reads words little-endian");
    std::size_t n = 0;
    for (; n + 8 <= size; n += 8) {
      std::uint64_t v;
      std::memcpy(&v, p + n, 8);
      const std::uint64_t zero = (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
      if (zero) return n + static_cast<std::size_t>(__builtin_ctzll(zero) >> 3);  // little-endian host
    }
    while (n < size && p[n] != 0) ++n;
    return n;
  }

  const std::uint8_t* data_ = nullptr;
  const RecordLayout* layout_ = nullptr;
};

// Builds one record's bytes from values. Reused for every record of a stream: clear() and set
// again; nothing is allocated per record once the largest blob has been seen.
class RecordBuilder {
 public:
  explicit RecordBuilder(const std::vector<FieldDef>& fields);

  void clear();  // every field blank, no blob payloads
  // Each setter returns false (and leaves the field as it was) when the value does not fit the
  // type: text longer than an alpha/bytes field, an integer outside the type's range or equal to
  // its blank sentinel, a BCD text that is no number or too long, a kind the type cannot take.
  bool set(std::size_t field, const Value& v);
  void setBlank(std::size_t field);
  bool setInteger(std::size_t field, std::int64_t v);
  bool setReal(std::size_t field, double v);
  bool setLogical(std::size_t field, bool v);
  bool setText(std::size_t field, std::string_view bytes);  // A, Y, and the blob types
  bool setBcd(std::size_t field, std::string_view decimal);
  // Raw bytes: a whole record (exactly recordSize bytes) or one field (exactly its size). Blob
  // fields set this way keep their descriptor as given and have no payload.
  bool setRecordBytes(std::span<const std::uint8_t> record);
  bool setFieldBytes(std::size_t field, std::span<const std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return record_; }
  const RecordLayout& layout() const { return layout_; }
  // Blob payload of a field set with setText (the writer stores it in the .MB and fills in the
  // descriptor); nullptr when the field has none.
  const std::string* blobPayload(std::size_t field) const;

 private:
  RecordLayout layout_;
  std::vector<std::uint8_t> record_;
  std::vector<std::string> blobs_;
  std::vector<bool> hasBlob_;
};

}  // namespace px
