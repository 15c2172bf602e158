#include "paradox/header.h"

#include <algorithm>
#include <cstring>

namespace px {

std::uint32_t Header::capacity() const {
  if (recordSize == 0 || blockSize() <= kBlockHeaderSize) return 0;
  return (blockSize() - static_cast<std::uint32_t>(kBlockHeaderSize)) / recordSize;
}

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

std::string hex(std::uint64_t v) {
  static const char* kDigits = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

struct Reporter {
  Findings* out;
  std::string file;
  Finding& add(FindingKind k, std::size_t offset, std::string expected, std::string found) {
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

bool knownSortOrder(std::uint8_t code) {
  switch (code) {
    case 0x00: case 0xB7: case 0x82: case 0xE6: case 0xF0: case 0x62: case 0x11: case 0x4C:
    case 0x40: case 0x5D:
      return true;
    default:
      return false;
  }
}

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
  end = std::min(end, b.size());
  for (std::size_t i = pos; i < end; ++i)
    if (b[i] == 0) return std::string(reinterpret_cast<const char*>(b.data() + pos), i - pos);
  return std::nullopt;
}

bool expectedKindAllows(FileKind expected, std::uint8_t fileType) {
  switch (expected) {
    case FileKind::kTable: return fileType == 0 || fileType == 2;
    case FileKind::kPrimaryIndex: return fileType == 1;
    case FileKind::kSecondaryData: return fileType == 3 || fileType == 5 || fileType == 6 || fileType == 8;
    case FileKind::kSecondaryTree: return fileType == 4 || fileType == 7;
    case FileKind::kAny: return fileType <= 8;
  }
  return false;
}

// Whether the leading bytes can be the start of a Paradox header at all. Damage changes a field or
// two; a file of another kind (text, a dBASE table, random bytes) misses several identity fields at
// once. A file shorter than the fixed header is judged by the fields it has, and there one miss is
// enough: a truncated real header still has them all.
bool looksLikeParadoxHeader(std::span<const std::uint8_t> b) {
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
  return b.size() < 0x58 ? misses == 0 : misses < 3;
}

// b: the file's first bytes (all of them, or at least the header's room).
std::optional<Header> parseHead(std::span<const std::uint8_t> b, std::uint64_t fileSize, bool allZero,
                                FileKind expected, std::string_view fileName, Findings* findings) {
  Reporter r{findings, std::string(fileName)};
  if (!b.empty() && !allZero && !looksLikeParadoxHeader(b)) {
    r.add(FindingKind::kNotParadox, 0, "a Paradox header", "bytes of another kind");
    return std::nullopt;
  }
  if (b.size() < 0x58) {
    r.add(FindingKind::kFileTooShort, kNoOffset, "at least 88 bytes of header",
          std::to_string(b.size()) + " bytes");
    return std::nullopt;
  }
  const std::uint8_t* p = b.data();
  Header h;
  h.recordSize = le16(p + 0x00);
  h.headerSize = le16(p + 0x02);
  h.fileType = p[0x04];
  h.blockSizeKb = p[0x05];
  h.numRecords = le32(p + 0x06);
  h.usedBlocks = le16(p + 0x0A);
  h.fileBlocks = le16(p + 0x0C);
  h.firstBlock = le16(p + 0x0E);
  h.lastBlock = le16(p + 0x10);
  h.unknown12 = le16(p + 0x12);
  h.modifiedFlags1 = p[0x14];
  h.indexFieldNumber = p[0x15];
  h.indexRoot = le16(p + 0x1E);
  h.indexLevels = p[0x20];
  h.numFields = le16(p + 0x21);
  h.keyFields = le16(p + 0x23);
  h.encryption1 = le32(p + 0x25);
  h.sortOrder = p[0x29];
  h.modifiedFlags2 = p[0x2A];
  h.indexStamp = p[0x2C];
  h.changeCount1 = p[0x2D];
  h.changeCount2 = p[0x2E];
  h.unknown2F = p[0x2F];
  h.writeProtected = p[0x38];
  h.versionId = p[0x39];
  h.maxBlocks = le16(p + 0x3A);
  h.auxPasswords = p[0x3D];
  h.autoInc = le32(p + 0x49);
  h.firstFreeBlock = le16(p + 0x4D);
  h.indexUpdateRequired = p[0x4F];
  h.realHeaderSize = le16(p + 0x51);
  h.indexOptions = p[0x55];

  // A header no Paradox writer made: nothing to go on.
  if (h.fileType > 8 && h.blockSizeKb == 0 && h.numFields == 0) {
    r.add(FindingKind::kNotParadox, 0, "a Paradox header", "bytes of another kind");
    return std::nullopt;
  }

  // ---- file type ----
  if (!expectedKindAllows(expected, h.fileType)) {
    r.add(FindingKind::kFileTypeInvalid, 0x04, "a file type for this kind of file",
          std::to_string(h.fileType));
    if (expected == FileKind::kTable)
      h.fileType = h.keyFields > 0 ? 0 : 2;  // keep reading as the table it must be
    else if (expected == FileKind::kPrimaryIndex)
      h.fileType = 1;
    else if (h.fileType > 8)
      return std::nullopt;
  }

  // ---- version: the data header repeats it (0x0100 + id), which can stand in for a damaged 0x39 ----
  if (!isKnownVersion(h.versionId)) {
    const bool repeated = b.size() >= 0x5C;  // the data header's two copies must be in the file
    const std::uint16_t v2 = repeated ? le16(p + 0x58) : 0, v3 = repeated ? le16(p + 0x5A) : 0;
    const bool fromDataHeader = isTableLike(h.fileType) && v2 == v3 && (v2 >> 8) == 1 &&
                                isKnownVersion(static_cast<std::uint8_t>(v2)) && (v2 & 0xFF) >= 5;
    r.add(FindingKind::kVersionUnsupported, 0x39, "3 .. 12", std::to_string(h.versionId)).detail =
        fromDataHeader ? "read as " + std::to_string(v2 & 0xFF) + ", the value the data header repeats" : "";
    if (!fromDataHeader) return std::nullopt;
    h.versionId = static_cast<std::uint8_t>(v2);
  }
  h.hasDataHeader = isTableLike(h.fileType) && hasDataHeader(h.versionId);

  // ---- block size ----
  if (h.blockSizeKb < 1 || h.blockSizeKb > 32) {
    Finding& f = r.add(FindingKind::kBlockSizeInvalid, 0x05, "1 .. 32 (KB)", std::to_string(h.blockSizeKb));
    // The file's size over its block count gives it back when both are sound.
    std::uint8_t guess = 0;
    if (h.fileBlocks > 0 && h.headerSize > 0 && fileSize > h.headerSize) {
      const std::uint64_t body = fileSize - h.headerSize;
      if (body % (std::uint64_t{h.fileBlocks} * 1024) == 0) {
        const std::uint64_t kb = body / (std::uint64_t{h.fileBlocks} * 1024);
        if (kb >= 1 && kb <= 32) guess = static_cast<std::uint8_t>(kb);
      }
    }
    if (guess == 0) return std::nullopt;
    f.detail = "read as " + std::to_string(guess) + " KB from the file size";
    h.blockSizeKb = guess;
  }

  // ---- fields ----
  const std::size_t fixedEnd = h.hasDataHeader ? 0x78 : 0x58;
  const std::size_t limit = std::min<std::size_t>(b.size(), h.headerSize >= 0x58 ? h.headerSize : b.size());
  if (h.numFields == 0 || fixedEnd + 2u * h.numFields > limit) {
    r.add(FindingKind::kFieldCountInvalid, 0x21, "1 .. " + std::to_string(limit > fixedEnd ? (limit - fixedEnd) / 2 : 0),
          std::to_string(h.numFields));
    return std::nullopt;
  }
  bool fieldsOk = true;
  h.fields.resize(h.numFields);
  for (std::size_t i = 0; i < h.numFields; ++i) {
    const std::uint8_t type = p[fixedEnd + 2 * i], size = p[fixedEnd + 2 * i + 1];
    if (!isKnownFieldType(type)) {
      Finding& f = r.add(FindingKind::kFieldTypeInvalid, fixedEnd + 2 * i, "a field type code", hex(type));
      f.field = static_cast<int>(i);
      fieldsOk = false;
      continue;
    }
    h.fields[i].type = static_cast<FieldType>(type);
    h.fields[i].sizeByte = size;
    if (storedSize(type, size) == 0) {
      Finding& f = r.add(FindingKind::kFieldSizeInvalid, fixedEnd + 2 * i + 1,
                         std::string("a size for ") + std::string(typeName(h.fields[i].type)), std::to_string(size));
      f.field = static_cast<int>(i);
      fieldsOk = false;
    }
  }
  if (!fieldsOk) return std::nullopt;

  // ---- key fields ----
  if (h.isIndexTree()) {
    if (h.keyFields != 0)
      r.add(FindingKind::kKeyFieldsInvalid, 0x23, "0 in an index tree", std::to_string(h.keyFields));
  } else {
    bool bad = h.keyFields > h.numFields;
    for (std::size_t i = 0; !bad && i < h.keyFields; ++i) bad = !isKeyableType(h.fields[i].type);
    if (h.fileType == 0 && h.keyFields == 0) bad = true;
    if (bad) {
      r.add(FindingKind::kKeyFieldsInvalid, 0x23,
            h.fileType == 0 ? "1 .. number of leading non-blob fields" : "0 .. number of fields",
            std::to_string(h.keyFields));
      if (h.keyFields > h.numFields) h.keyFields = 0;
    }
    if (h.fileType == 2 && h.keyFields != 0) {
      r.add(FindingKind::kKeyFieldsInvalid, 0x23, "0 in an unkeyed table", std::to_string(h.keyFields));
    }
  }

  // ---- record size ----
  const std::uint32_t expectedRecord = h.fieldSizeSum() + (h.isIndexTree() ? 6u : 0u);
  if (h.recordSize != expectedRecord) {
    r.add(h.recordSize == 0 ? FindingKind::kRecordSizeInvalid : FindingKind::kRecordSizeMismatch, 0x00,
          std::to_string(expectedRecord) + " (the sum of the field sizes)", std::to_string(h.recordSize));
    if (expectedRecord > 0xFFFF) return std::nullopt;
    h.recordSize = static_cast<std::uint16_t>(expectedRecord);
  }
  if (h.recordSize + kBlockHeaderSize > h.blockSize()) {
    r.add(FindingKind::kRecordSizeInvalid, 0x00,
          "at most " + std::to_string(h.blockSize() - kBlockHeaderSize) + " (one block)", std::to_string(h.recordSize));
    return std::nullopt;
  }

  // ---- names ----
  std::size_t pos = fixedEnd + 2u * h.numFields + 4;  // field info, table-name pointer
  if (h.isTableLike()) pos += 4u * h.numFields;      // field-name pointers
  const std::size_t nameArea = tableNameArea(h.versionId);
  if (pos + nameArea > limit) {
    r.add(FindingKind::kHeaderSizeInvalid, 0x02, "room for " + std::to_string(pos + nameArea) + " bytes of header",
          std::to_string(limit));
  } else {
    if (auto name = cString(b, pos, pos + nameArea)) {
      h.tableName = *name;
    } else {
      r.add(FindingKind::kTableNameDamaged, pos, "a NUL-terminated name", "no terminator");
      h.tableName.assign(reinterpret_cast<const char*>(p + pos), nameArea);
    }
    pos += nameArea;
    if (h.isTableLike()) {
      bool namesOk = true;
      for (std::size_t i = 0; i < h.numFields; ++i) {
        auto name = cString(b, pos, limit);
        if (!name) {
          Finding& f = r.add(FindingKind::kFieldNamesDamaged, pos, "a NUL-terminated field name", "none before the end of the header");
          f.field = static_cast<int>(i);
          namesOk = false;
          break;
        }
        h.fields[i].name = *name;
        pos += name->size() + 1;
      }
      if (!namesOk)
        for (FieldDef& f : h.fields) f.name.clear();
    }
  }

  // ---- data header ----
  if (h.hasDataHeader) {
    h.fileVerId2 = le16(p + 0x58);
    h.fileVerId3 = le16(p + 0x5A);
    h.encryption2 = le32(p + 0x5C);
    h.updateTime = le32(p + 0x60);
    h.hiFieldId = le16(p + 0x64);
    h.fieldNumbersOffset = le16(p + 0x66);
    h.indexNameOffset = le16(p + 0x68);
    h.codePage = le16(p + 0x6A);
    h.sortNameOffset = le16(p + 0x6E);
    h.changeCount4 = le16(p + 0x70);
    const std::uint16_t wantVer = static_cast<std::uint16_t>(0x0100 + h.versionId);
    if (h.fileVerId2 != wantVer || h.fileVerId3 != wantVer)
      r.add(FindingKind::kDataHeaderInvalid, 0x58, hex(wantVer) + " twice",
            hex(h.fileVerId2) + " and " + hex(h.fileVerId3));
    const std::size_t numbersAt = 0x58u + h.fieldNumbersOffset;
    if (numbersAt + 2u * h.numFields <= limit && h.fieldNumbersOffset != 0) {
      h.fieldNumbers.resize(h.numFields);
      for (std::size_t i = 0; i < h.numFields; ++i) h.fieldNumbers[i] = le16(p + numbersAt + 2 * i);
    } else {
      r.add(FindingKind::kDataHeaderInvalid, 0x66, "field numbers inside the header",
            "offset " + std::to_string(h.fieldNumbersOffset));
    }
    const std::size_t sortAt = 0x58u + h.sortNameOffset;
    if (auto s = (h.sortNameOffset != 0 && sortAt < limit) ? cString(b, sortAt, limit) : std::nullopt) {
      h.sortOrderName = *s;
    } else {
      r.add(FindingKind::kDataHeaderInvalid, 0x6E, "a sort-order name inside the header",
            "offset " + std::to_string(h.sortNameOffset));
    }
    if (h.indexNameOffset != 0) {
      const std::size_t at = 0x58u + h.indexNameOffset;
      if (auto s = at < limit ? cString(b, at, limit) : std::nullopt)
        h.indexName = *s;
      else
        r.add(FindingKind::kDataHeaderInvalid, 0x68, "an index name inside the header",
              "offset " + std::to_string(h.indexNameOffset));
    }
    if (!knownCodePage(h.codePage))
      r.add(FindingKind::kCodePageUnknown, 0x6A, "a documented code page", std::to_string(h.codePage));
  }
  if (h.isTableLike() && !knownSortOrder(h.sortOrder))
    r.add(FindingKind::kSortOrderUnknown, 0x29, "a documented sort order", hex(h.sortOrder)).detail = h.sortOrderName;

  // ---- header size ----
  if (h.headerSize < pos || (h.headerSize > fileSize && h.fileBlocks > 0)) {
    r.add(FindingKind::kHeaderSizeInvalid, 0x02,
          "at least " + std::to_string(pos) + " and within the file (" + std::to_string(fileSize) + ")",
          std::to_string(h.headerSize));
    if (h.headerSize < 0x58) return std::nullopt;
  }

  // ---- encryption ----
  if (h.isTableLike() && h.hasDataHeader) {
    if (h.encryption1 != kEncryptedMarker)
      r.add(FindingKind::kHeaderCounterImplausible, 0x25, hex(kEncryptedMarker), hex(h.encryption1));
  }
  if (h.encrypted()) r.add(FindingKind::kEncrypted, h.hasDataHeader && h.isTableLike() ? 0x5C : 0x25, "", "");

  // ---- flags and counters ----
  if (h.modifiedFlags1 != 0 || h.modifiedFlags2 != 0)
    r.add(FindingKind::kRebuildFlagSet, h.modifiedFlags1 ? 0x14 : 0x2A, "0",
          std::to_string(h.modifiedFlags1 ? h.modifiedFlags1 : h.modifiedFlags2));
  if (h.indexUpdateRequired != 0)
    r.add(FindingKind::kRebuildFlagSet, 0x4F, "0", std::to_string(h.indexUpdateRequired)).detail = "indexes marked out of date";
  if (h.usedBlocks > h.fileBlocks)
    r.add(FindingKind::kBlockCountMismatch, 0x0A, "at most " + std::to_string(h.fileBlocks) + " (the file blocks)",
          std::to_string(h.usedBlocks));
  if (h.maxBlocks != h.fileBlocks) {
    Finding& f = r.add(FindingKind::kBlockCountMismatch, 0x3A, std::to_string(h.fileBlocks) + " (the file blocks)",
                       std::to_string(h.maxBlocks));
    f.severity = Severity::kNote;
  }
  if (h.isIndexTree()) {
    if (h.indexLevels > 0 && (h.indexRoot == 0 || h.indexRoot > h.fileBlocks))
      r.add(FindingKind::kIndexTreeDamaged, 0x1E, "a root within 1 .. " + std::to_string(h.fileBlocks),
            std::to_string(h.indexRoot));
  }
  return h;
}
}  // namespace

std::optional<Header> parseHeader(std::span<const std::uint8_t> b, FileKind expected,
                                  std::string_view fileName, Findings* findings) {
  const bool allZero = std::all_of(b.begin(), b.end(), [](std::uint8_t x) { return x == 0; });
  return parseHead(b, b.size(), allZero, expected, fileName, findings);
}

std::optional<Header> parseHeader(const FileHead& head, FileKind expected, std::string_view fileName,
                                  Findings* findings) {
  return parseHead(head.bytes, head.fileSize, head.allZero, expected, fileName, findings);
}

std::uint32_t computeRealHeaderSize(const Header& h) {
  const bool dataHeader = h.isTableLike() && hasDataHeader(h.versionId);
  std::uint32_t size = dataHeader ? 0x78 : 0x58;
  const auto n = static_cast<std::uint32_t>(h.fields.size());
  size += 2 * n + 4;
  if (h.isTableLike()) size += 4 * n;
  size += static_cast<std::uint32_t>(tableNameArea(h.versionId));
  if (!h.isTableLike()) return size;
  for (const FieldDef& f : h.fields) size += static_cast<std::uint32_t>(f.name.size()) + 1;
  if (dataHeader) {
    size += 2 * n;
    size += static_cast<std::uint32_t>(h.sortOrderName.size()) + 1;
    if (!h.indexName.empty()) size += static_cast<std::uint32_t>(h.indexName.size()) + 1;
  } else {
    size += 6;  // 3.x files end their used part with six zero bytes
  }
  return size;
}

std::uint32_t chooseHeaderSize(const Header& h) {
  const std::uint32_t used = computeRealHeaderSize(h);
  return (used + 0x7FF) / 0x800 * 0x800;
}

std::vector<std::uint8_t> serializeHeader(const Header& h) {
  const std::uint32_t used = computeRealHeaderSize(h);
  if (h.headerSize < used) return {};
  std::vector<std::uint8_t> out(h.headerSize, 0);
  std::uint8_t* p = out.data();
  const bool tableLike = h.isTableLike();
  const bool dataHeader = tableLike && hasDataHeader(h.versionId);
  const auto n = static_cast<std::uint16_t>(h.fields.size());
  putLe16(p + 0x00, h.recordSize);
  putLe16(p + 0x02, h.headerSize);
  p[0x04] = h.fileType;
  p[0x05] = h.blockSizeKb;
  putLe32(p + 0x06, h.numRecords);
  putLe16(p + 0x0A, h.usedBlocks);
  putLe16(p + 0x0C, h.fileBlocks);
  putLe16(p + 0x0E, h.firstBlock);
  putLe16(p + 0x10, h.lastBlock);
  putLe16(p + 0x12, h.unknown12);
  p[0x14] = h.modifiedFlags1;
  p[0x15] = h.indexFieldNumber;
  putLe16(p + 0x1E, h.indexRoot);
  p[0x20] = h.indexLevels;
  putLe16(p + 0x21, n);
  putLe16(p + 0x23, h.keyFields);
  putLe32(p + 0x25, h.encryption1);
  p[0x29] = h.sortOrder;
  p[0x2A] = h.modifiedFlags2;
  p[0x2C] = h.indexStamp;
  p[0x2D] = h.changeCount1;
  p[0x2E] = h.changeCount2;
  p[0x2F] = h.unknown2F;
  p[0x38] = h.writeProtected;
  p[0x39] = h.versionId;
  putLe16(p + 0x3A, h.maxBlocks);
  p[0x3D] = h.auxPasswords;
  if (tableLike && !h.encrypted()) {
    p[0x3E] = 0x1F;
    p[0x3F] = 0x0F;
  }
  putLe32(p + 0x49, h.autoInc);
  putLe16(p + 0x4D, h.firstFreeBlock);
  p[0x4F] = h.indexUpdateRequired;
  putLe16(p + 0x51, static_cast<std::uint16_t>(used));
  p[0x55] = h.indexOptions;
  if (dataHeader) p[0x56] = 0x20;

  std::size_t pos = dataHeader ? 0x78 : 0x58;
  for (const FieldDef& f : h.fields) {
    p[pos++] = static_cast<std::uint8_t>(f.type);
    p[pos++] = f.sizeByte;
  }
  pos += 4;                     // table-name pointer
  if (tableLike) pos += 4u * n; // field-name pointers
  const std::size_t area = tableNameArea(h.versionId);
  std::memcpy(p + pos, h.tableName.data(), std::min(h.tableName.size(), area - 1));
  pos += area;
  if (tableLike) {
    for (const FieldDef& f : h.fields) {
      std::memcpy(p + pos, f.name.data(), f.name.size());
      pos += f.name.size() + 1;
    }
  }
  if (dataHeader) {
    const auto ver = static_cast<std::uint16_t>(0x0100 + h.versionId);
    putLe16(p + 0x58, ver);
    putLe16(p + 0x5A, ver);
    putLe32(p + 0x5C, h.encryption2);
    putLe32(p + 0x60, h.updateTime);
    putLe16(p + 0x64, h.hiFieldId);
    putLe16(p + 0x66, static_cast<std::uint16_t>(pos - 0x58));
    for (std::size_t i = 0; i < n; ++i)
      putLe16(p + pos + 2 * i, i < h.fieldNumbers.size() ? h.fieldNumbers[i] : static_cast<std::uint16_t>(i + 1));
    pos += 2u * n;
    putLe16(p + 0x6A, h.codePage);
    p[0x6C] = 0x01;
    p[0x6D] = 0x01;
    putLe16(p + 0x6E, static_cast<std::uint16_t>(pos - 0x58));
    std::memcpy(p + pos, h.sortOrderName.data(), h.sortOrderName.size());
    pos += h.sortOrderName.size() + 1;
    if (!h.indexName.empty()) {
      putLe16(p + 0x68, static_cast<std::uint16_t>(pos - 0x58));
      std::memcpy(p + pos, h.indexName.data(), h.indexName.size());
      pos += h.indexName.size() + 1;
    }
    putLe16(p + 0x70, h.changeCount4);
  }
  return out;
}

void storeCounters(const Header& h, std::span<std::uint8_t> raw) {
  if (raw.size() < 0x58) return;
  std::uint8_t* p = raw.data();
  putLe32(p + 0x06, h.numRecords);
  putLe16(p + 0x0A, h.usedBlocks);
  putLe16(p + 0x0C, h.fileBlocks);
  putLe16(p + 0x0E, h.firstBlock);
  putLe16(p + 0x10, h.lastBlock);
  p[0x14] = 0;
  putLe16(p + 0x1E, h.indexRoot);
  p[0x20] = h.indexLevels;
  p[0x2A] = 0;
  putLe16(p + 0x3A, h.maxBlocks);
  putLe32(p + 0x49, h.autoInc);
  putLe16(p + 0x4D, h.firstFreeBlock);
  p[0x4F] = 0;
}

}  // namespace px
