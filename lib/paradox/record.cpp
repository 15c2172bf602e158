/*
 * Maps a list of field definitions onto fixed-width record bytes, and reads and writes those bytes
 * as typed values. RecordLayout lays the fields end to end, lists the ones that carry value rules
 * and sums the bytes of the leading key fields. RecordView decodes one field of a borrowed record
 * through its layout. RecordBuilder encodes values into its own zero-filled record buffer and
 * keeps blob text that overflows a field's leader beside the record, where blobPayload hands it
 * out.
 */
#include "paradox/record.h"

#include <cmath>
#include <cstring>

#include "paradox/header.h"

namespace px {

// Offsets accumulate in field order, so each offset is the sum of the sizes before it: for sizes
// 4, 8 and 2 the offsets are 0, 4 and 12, and the record is 14 bytes. The layout is invalid when
// there are no fields or when any field reports size zero.
RecordLayout::RecordLayout(const std::vector<FieldDef>& fields, std::uint16_t keyFields) {
  valid_ = !fields.empty();
  std::uint32_t offset = 0;
  slots_.reserve(fields.size());
  for (const FieldDef& f : fields) {
    FieldSlot s;
    s.type = f.type;
    s.sizeByte = f.sizeByte;
    s.offset = static_cast<std::uint16_t>(offset);
    s.size = f.size();
    if (s.size == 0) valid_ = false;
    offset += s.size;
    // The index pushed is the one the slot is about to receive, because it is read before the
    // push.
    if (hasValueRules(s.type)) ruled_.push_back(static_cast<std::uint16_t>(slots_.size()));
    slots_.push_back(s);
  }
  recordSize_ = offset;
  // The key count is clamped to the field count: with field sizes 4, 8 and 2 and keyFields 5,
  // keyFields_ becomes 3 and keySize_ becomes 14.
  keyFields_ = static_cast<std::uint16_t>(std::min<std::size_t>(keyFields, fields.size()));
  for (std::size_t i = 0; i < keyFields_; ++i) keySize_ += slots_[i].size;
}

RecordLayout::RecordLayout(const Header& h) {
  // Index-tree rows hold the header's fields followed by three two-byte short fields, and only the
  // header's own fields count as key; other files use the header's key count unchanged.
  if (h.isIndexTree()) {
    std::vector<FieldDef> fields = h.fields;
    for (const char* name : {"<child>", "<count>", "<third>"})
      fields.push_back(FieldDef{FieldType::kShort, 2, name});
    *this = RecordLayout(fields, static_cast<std::uint16_t>(h.fields.size()));
  } else {
    *this = RecordLayout(h.fields, h.keyFields);
  }
}

std::string Value::debugString() const {
  switch (kind) {
    case Kind::kNull: return "NULL";
    case Kind::kInteger: return std::to_string(integer);
    case Kind::kReal: {
      char buf[64];
      // %.17g prints enough significant digits for the double to read back to the same value.
      std::snprintf(buf, sizeof buf, "%.17g", real);
      return buf;
    }
    case Kind::kLogical: return logical ? "true" : "false";
    case Kind::kText: {
      std::string s = "\"";
      // Only the first 64 bytes are shown, and bytes outside printable ASCII appear as \xNN. A
      // longer text also gets a suffix giving its full byte count.
      for (char c : text.substr(0, 64)) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7F) {
          s.push_back(c);
        } else {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", u);
          s += buf;
        }
      }
      if (text.size() > 64) s += "...(" + std::to_string(text.size()) + " bytes)";
      return s + "\"";
    }
    case Kind::kBcd: return "#" + text;
    case Kind::kExternal: return "<in memo file>";
  }
  return "?";
}

// ---- RecordView ----

std::optional<std::string> RecordView::bcd(std::size_t i) const {
  const FieldSlot& s = layout_->slots()[i];
  if (s.type != FieldType::kBcd) return std::nullopt;
  return decodeBcd(data_ + s.offset, s.sizeByte);
}

BlobRef RecordView::blob(std::size_t i) const {
  const FieldSlot& s = layout_->slots()[i];
  BlobRef r;
  // A blob field ends in a 10-byte descriptor, and the bytes before it are the leader. A non-blob
  // field, or one shorter than 10 bytes, yields a default BlobRef.
  if (!isBlobType(s.type) || s.size < 10) return r;
  r.leader = {data_ + s.offset, static_cast<std::size_t>(s.size - 10)};
  r.descriptor = decodeBlobDescriptor(data_ + s.offset + s.size - 10);
  return r;
}

// Each type is read through its typed accessor, and a field that accessor cannot read becomes
// null. Alpha text that comes back empty is null, while Bytes fields are null only when isBlank
// says so. Blob text is returned inline only when the blob lives in the record; otherwise the
// value is marked external and carries no text.
Value RecordView::value(std::size_t i) const {
  const FieldSlot& s = layout_->slots()[i];
  switch (s.type) {
    case FieldType::kShort: case FieldType::kLong: case FieldType::kDate: case FieldType::kTime:
    case FieldType::kAutoInc:
      if (auto v = integer(i)) return Value::ofInteger(*v);
      return Value::null();
    case FieldType::kNumber: case FieldType::kCurrency: case FieldType::kTimestamp:
      if (auto v = real(i)) return Value::ofReal(*v);
      return Value::null();
    case FieldType::kLogical:
      if (auto v = logical(i)) return Value::ofLogical(*v);
      return Value::null();
    case FieldType::kAlpha: {
      const auto t = text(i);
      if (t.empty()) return Value::null();
      return Value::ofText(std::string(t));
    }
    case FieldType::kBytes:
      if (isBlank(i)) return Value::null();
      return Value::ofText(std::string(text(i)));
    case FieldType::kBcd:
      if (auto v = bcd(i)) return Value::ofBcd(*v);
      return Value::null();
    default: {  // blob types
      const BlobRef b = blob(i);
      if (b.blank()) return Value::null();
      if (b.inRecord())
        return Value::ofText(std::string(reinterpret_cast<const char*>(b.leader.data()), b.descriptor.length));
      Value v;
      v.kind = Value::Kind::kExternal;
      return v;
    }
  }
}


// ---- RecordBuilder ----

RecordBuilder::RecordBuilder(const std::vector<FieldDef>& fields)
    : layout_(fields), record_(layout_.recordSize(), 0), blobs_(fields.size()),
      hasBlob_(fields.size(), false) {}

// The blobs_ strings are left in place, but clearing hasBlob_ makes blobPayload return null for
// every field.
void RecordBuilder::clear() {
  std::fill(record_.begin(), record_.end(), 0);
  std::fill(hasBlob_.begin(), hasBlob_.end(), false);
}

void RecordBuilder::setBlank(std::size_t i) {
  const FieldSlot& s = layout_.slots()[i];
  std::memset(record_.data() + s.offset, 0, s.size);
  hasBlob_[i] = false;
}

bool RecordBuilder::setInteger(std::size_t i, std::int64_t v) {
  const FieldSlot& s = layout_.slots()[i];
  std::uint8_t* p = record_.data() + s.offset;
  switch (s.type) {
    case FieldType::kShort:
      // The lower bound uses <=, so -32768 is refused along with values outside the int16 range;
      // the long case treats INT32_MIN the same way.
      if (v <= INT16_MIN || v > INT16_MAX) return false;
      return encodeShort(p, static_cast<std::int16_t>(v));
    case FieldType::kLong: case FieldType::kDate: case FieldType::kTime: case FieldType::kAutoInc:
      if (v <= INT32_MIN || v > INT32_MAX) return false;
      return encodeLong(p, static_cast<std::int32_t>(v));
    case FieldType::kNumber: case FieldType::kCurrency: case FieldType::kTimestamp:
      encodeDouble(p, static_cast<double>(v));
      return true;
    case FieldType::kBcd:
      // The BCD field receives the decimal digits of v, so -42 becomes "-42".
      return encodeBcd(p, std::to_string(v), s.sizeByte);
    default:
      return false;
  }
}

bool RecordBuilder::setReal(std::size_t i, double v) {
  const FieldSlot& s = layout_.slots()[i];
  if (s.type != FieldType::kNumber && s.type != FieldType::kCurrency && s.type != FieldType::kTimestamp)
    return false;
  encodeDouble(record_.data() + s.offset, v);
  return true;
}

bool RecordBuilder::setLogical(std::size_t i, bool v) {
  const FieldSlot& s = layout_.slots()[i];
  if (s.type != FieldType::kLogical) return false;
  encodeLogical(record_.data() + s.offset, v);
  return true;
}

// Alpha and Bytes text is zero-padded to the field size and refused when it is longer. A blob
// field keeps at most the leader in the record plus a descriptor holding the full length, and text
// longer than the leader is also stored in blobs_. For a 20-byte blob field the leader is 10
// bytes, so 25 bytes of text leave 10 bytes in the record, a length of 25 and a flagged payload.
bool RecordBuilder::setText(std::size_t i, std::string_view bytes) {
  const FieldSlot& s = layout_.slots()[i];
  std::uint8_t* p = record_.data() + s.offset;
  if (s.type == FieldType::kAlpha || s.type == FieldType::kBytes) {
    if (bytes.size() > s.size) return false;
    std::memset(p, 0, s.size);
    std::memcpy(p, bytes.data(), bytes.size());
    return true;
  }
  if (!isBlobType(s.type)) return false;
  const std::size_t leader = s.size - 10u;
  std::memset(p, 0, s.size);
  // Empty text leaves the whole blob field zeroed, descriptor included.
  if (bytes.empty()) {
    hasBlob_[i] = false;
    return true;
  }
  std::memcpy(p, bytes.data(), std::min(leader, bytes.size()));
  BlobDescriptor d;
  d.length = static_cast<std::uint32_t>(bytes.size());
  encodeBlobDescriptor(p + leader, d);
  if (bytes.size() > leader) {
    blobs_[i].assign(bytes.data(), bytes.size());
    hasBlob_[i] = true;
  } else {
    hasBlob_[i] = false;
  }
  return true;
}

bool RecordBuilder::setBcd(std::size_t i, std::string_view decimal) {
  const FieldSlot& s = layout_.slots()[i];
  if (s.type != FieldType::kBcd) return false;
  // Encoding goes into a scratch buffer first, so a failed encode leaves the record unchanged.
  std::uint8_t tmp[17];
  if (!encodeBcd(tmp, decimal, s.sizeByte)) return false;
  std::memcpy(record_.data() + s.offset, tmp, 17);
  return true;
}

// Null blanks the field and always succeeds, while an external value cannot be written and returns
// false.
bool RecordBuilder::set(std::size_t i, const Value& v) {
  switch (v.kind) {
    case Value::Kind::kNull: setBlank(i); return true;
    case Value::Kind::kInteger: return setInteger(i, v.integer);
    case Value::Kind::kReal: return setReal(i, v.real);
    case Value::Kind::kLogical: return setLogical(i, v.logical);
    case Value::Kind::kText: return setText(i, v.text);
    case Value::Kind::kBcd: return setBcd(i, v.text);
    case Value::Kind::kExternal: return false;
  }
  return false;
}

// The raw bytes must match the record size exactly, and any pending blob payloads are dropped.
bool RecordBuilder::setRecordBytes(std::span<const std::uint8_t> record) {
  if (record.size() != record_.size()) return false;
  std::memcpy(record_.data(), record.data(), record.size());
  std::fill(hasBlob_.begin(), hasBlob_.end(), false);
  return true;
}

bool RecordBuilder::setFieldBytes(std::size_t i, std::span<const std::uint8_t> bytes) {
  const FieldSlot& s = layout_.slots()[i];
  if (bytes.size() != s.size) return false;
  std::memcpy(record_.data() + s.offset, bytes.data(), bytes.size());
  hasBlob_[i] = false;
  return true;
}

const std::string* RecordBuilder::blobPayload(std::size_t i) const {
  return hasBlob_[i] ? &blobs_[i] : nullptr;
}

}  // namespace px
