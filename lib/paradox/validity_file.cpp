/*
 * Parses a validity-check file's bytes into per-field checks and referential-integrity links, and
 * can recover a field list from the file's own footer. parseValidityFile first reads a fixed
 * header holding the entry count, the footer offset and the refint offset. It then walks the
 * entries from 0x35: each has a 0x1C-byte fixed part, followed by optional lookup, minimum,
 * maximum, default and picture parts. It finally reads 0x1E0-byte link records at the refint
 * offset. Every read is bounded by the body end or the footer, and the first failure sets why and
 * returns false. validityFieldList returns fields in the shape parseValidityFile takes.
 */
#include "paradox/validity_file.h"

#include <algorithm>
#include <cstring>

#include "paradox/header.h"

namespace px {
namespace {

constexpr std::size_t kBodyStart = 0x35;
constexpr std::size_t kEntryFixed = 0x1C;
constexpr std::size_t kLookupBytes = 26 + 54;
constexpr std::size_t kLinkSize = 0x1E0;

// Collects bytes from at up to the first zero, at most max of them, never past the end of b; bytes
// 'A','B',0,'C' read from 0 with max 64 give "AB".
std::string textAt(std::span<const std::uint8_t> b, std::size_t at, std::size_t max) {
  std::string s;
  for (std::size_t i = at; i < b.size() && i < at + max && b[i] != 0; ++i) s += static_cast<char>(b[i]);
  return s;
}

}  // namespace

bool parseValidityFile(std::span<const std::uint8_t> b, const std::vector<FieldDef>& fields, ValidityFile& out,
                       FindingValue& why) {
  // Clears out so nothing from an earlier call survives; a failed parse may still leave the checks
  // read before the failing entry.
  out = ValidityFile{};
  // The header words read below end at byte 0x10, so a buffer of at least 0x35 bytes covers them.
  if (b.size() < kBodyStart) {
    why = say(Phrase::kShorterThanHeader, static_cast<std::int64_t>(b.size()));
    return false;
  }
  out.stamp = b[0];
  out.versionId = b[1];
  const unsigned entries = b[2];
  const std::uint32_t footer = le32(&b[0x09]);
  const std::uint32_t refInt = le32(&b[0x0D]);
  // The body ends where the refint area begins, or at the footer when there is none; refInt 0 and
  // footer 0x200 give a body of 0x35..0x200.
  const std::size_t bodyEnd = refInt != 0 ? refInt : footer;
  // Both areas must lie inside the buffer, the body must not end before it starts, and the refint
  // area must precede the footer.
  if (footer > b.size() || refInt > b.size() || bodyEnd < kBodyStart || (refInt != 0 && refInt > footer)) {
    why = say(Phrase::kAreaOffsetsDoNotFit, refInt, footer, static_cast<std::int64_t>(b.size()));
    return false;
  }
  std::size_t at = kBodyStart;
  for (unsigned e = 0; e < entries; ++e) {
    if (at + kEntryFixed > bodyEnd) {
      why = say(Phrase::kValidityEntryPastArea, e + 1);
      return false;
    }
    ValidityCheck c;
    c.field = b[at];
    const std::uint8_t pictureLength = b[at + 1];
    c.required = b[at + 2] != 0;
    c.lookupFlags = b[at + 3];
    // c.field is a 0-based index into fields; the message reports it 1-based.
    if (c.field >= fields.size()) {
      why = say(Phrase::kValidityEntryField, e + 1, c.field + 1, static_cast<std::int64_t>(fields.size()));
      return false;
    }
    // Minimum, maximum and default are stored at the field's value size, so an entry's length
    // depends on the fields given; a wrong list misaligns every later entry.
    const std::size_t valueSize = fields[c.field].size();
    // Each optional part is marked present by a nonzero 32-bit word in the fixed part; those words
    // are used for nothing else.
    const bool hasLookup = le32(&b[at + 0x04]) != 0;
    const bool hasMin = le32(&b[at + 0x0C]) != 0;
    const bool hasMax = le32(&b[at + 0x10]) != 0;
    const bool hasDefault = le32(&b[at + 0x14]) != 0;
    const bool hasPicture = le32(&b[at + 0x18]) != 0;
    std::size_t p = at + kEntryFixed;
    // Copies n bytes at p and advances p, or returns false without moving when they would cross
    // bodyEnd.
    const auto take = [&](std::size_t n, std::vector<std::uint8_t>& into) {
      if (p + n > bodyEnd) return false;
      into.assign(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(p + n));
      p += n;
      return true;
    };
    std::vector<std::uint8_t> lookup;
    // Parts follow in this order: lookup, minimum, maximum, default, then the picture; evaluation
    // stops at the first one that does not fit.
    if ((hasLookup && !take(kLookupBytes, lookup)) || (hasMin && !take(valueSize, c.minimum)) ||
        (hasMax && !take(valueSize, c.maximum)) || (hasDefault && !take(valueSize, c.defaultValue))) {
      why = say(Phrase::kValidityEntryPastArea, e + 1);
      return false;
    }
    // Only the first 26 of the 80 lookup bytes are read, as a zero-terminated table name.
    if (hasLookup) c.lookupTable = textAt(lookup, 0, 26);
    if (hasPicture) {
      std::vector<std::uint8_t> picture;
      // The picture's length comes from byte 1 of the fixed part, and it is read only when its
      // flag is set.
      if (!take(pictureLength, picture)) {
        why = say(Phrase::kPicturePastArea, e + 1);
        return false;
      }
      c.picture = textAt(picture, 0, picture.size());
    }
    out.checks.push_back(std::move(c));
    // The next entry starts where this one's last part ended.
    at = p;
  }
  if (refInt != 0) {
    // The area must hold at least its 16-bit link count before the footer.
    if (refInt + 2 > footer) {
      why = say(Phrase::kRefIntAreaCut);
      return false;
    }
    const unsigned count = le16(&b[refInt]);
    for (unsigned i = 0; i < count; ++i) {
      // Link i starts after the count at a fixed stride; link 1 starts at refInt + 2 + 0x1E0.
      const std::size_t r = refInt + 2 + std::size_t{i} * kLinkSize;
      if (r + kLinkSize > footer) {
        why = say(Phrase::kRefIntEntryPastArea, i + 1);
        return false;
      }
      RefIntLink l;
      l.name = textAt(b, r, 64);
      l.sourceField = textAt(b, r + 0x40, 64);
      l.otherTable = textAt(b, r + 0xD4, 114);
      l.updateRule = le32(&b[r + 0x19A]);
      const unsigned n = le16(&b[r + 0x19E]);
      // The source list at 0x1A0 and the other list at 0x1C0 are 0x20 bytes apart, room for 16
      // two-byte numbers each; 0x1C0 + 0x20 is 0x1E0, the link size.
      if (n > 16) {
        why = say(Phrase::kRefIntEntryFields, i + 1, n);
        return false;
      }
      for (unsigned k = 0; k < n; ++k) {
        l.sourceFields.push_back(le16(&b[r + 0x1A0 + 2 * k]));
        l.otherFields.push_back(le16(&b[r + 0x1C0 + 2 * k]));
      }
      out.links.push_back(std::move(l));
    }
  }
  return true;
}

// After the footer come a 16-bit count n, four unread bytes, n type/size pairs, 2n skipped bytes,
// a version-sized path area and n zero-terminated names; n=3 and footer 0x100 put the pairs at
// 0x106 and the path at 0x10C.
std::optional<std::vector<FieldDef>> validityFieldList(std::span<const std::uint8_t> b) {
  if (b.size() < kBodyStart) return std::nullopt;
  const std::size_t pathBytes = tableNameArea(b[1]);  // as a header's table name, by the version
  const std::size_t footer = le32(&b[0x09]);
  // footer + 6 covers the count and the four bytes skipped after it.
  if (footer + 6 > b.size()) return std::nullopt;
  const std::size_t n = le16(&b[footer]);
  const std::size_t pairs = footer + 6 + 2 * n, path = pairs + 2 * n;
  // A list of zero fields is refused, as is a path area that runs past the buffer.
  if (n == 0 || path + pathBytes > b.size()) return std::nullopt;
  std::vector<FieldDef> fields(n);
  std::size_t at = path + pathBytes;
  for (std::size_t i = 0; i < n; ++i) {
    // Each pair must name a known type whose stored size is not zero.
    if (!isKnownFieldType(b[pairs + 2 * i]) || storedSize(b[pairs + 2 * i], b[pairs + 2 * i + 1]) == 0)
      return std::nullopt;
    fields[i].type = static_cast<FieldType>(b[pairs + 2 * i]);
    fields[i].sizeByte = b[pairs + 2 * i + 1];
    // Searches from at, clamped to the buffer's size, for the zero that ends the name.
    const std::size_t end = std::find(b.begin() + static_cast<std::ptrdiff_t>(std::min(at, b.size())), b.end(), 0) - b.begin();
    // A name must be non-empty and end with a zero inside the buffer.
    if (end >= b.size() || end == at) return std::nullopt;
    fields[i].name.assign(reinterpret_cast<const char*>(&b[at]), end - at);
    at = end + 1;
  }
  return fields;
}

}  // namespace px
