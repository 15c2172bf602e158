/*
 * Reads a table with our own reader and renders its header, field definitions and values in the
 * canonical text pxdump prints, so both dumps compare value by value. readWithOurReader opens the
 * .DB and any .MB beside it, walks the records in chain order and formats each field through
 * formatOurValue. Findings from the open, the blob fetches and the memo file are gathered into the
 * result.
 */
#include "our_reader.h"

#include "canonical.h"
#include "paradox/file_io.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"

namespace oracle {
namespace {

// Each type goes through its decoder. A value the view cannot decode becomes a marker such as
// no-integer instead of stopping the read, so the comparison reports it as a difference.
std::string formatOurValue(const px::RecordView& r, std::size_t i, const px::FieldDef& def,
                           const px::MemoFile* mb, px::Findings& findings,
                           const px::RecordPos& pos, const std::string& fileName) {
  using px::FieldType;
  if (r.isBlank(i)) return nullValue();
  switch (def.type) {
    case FieldType::kAlpha:
      return alphaValue(r.text(i));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime: {
      const auto v = r.integer(i);
      return v ? integerValue(*v) : "no-integer";
    }
    case FieldType::kCurrency:
    case FieldType::kNumber:
    case FieldType::kTimestamp: {
      const auto v = r.real(i);
      return v ? doubleValue(*v) : "no-real";
    }
    case FieldType::kLogical: {
      const auto v = r.logical(i);
      return v ? integerValue(*v ? 1 : 0) : "no-logical";
    }
    case FieldType::kBcd: {
      // A byte 0 that holds only the decimals, with no digits, is how some native files store an
      // empty value: the reader calls it blank.
      const auto v = r.bcd(i);
      if (!v) return nullValue();
      // pxlib ends a BCD without decimals in '.'.
      return bcdValue(v->find('.') == std::string::npos ? *v + "." : *v);
    }
    case FieldType::kBytes: {
      const auto f = r.field(i);
      return bytesValue(f.data(), f.size());
    }
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFormattedMemo:
    case FieldType::kOle:
    case FieldType::kGraphic: {
      const px::BlobRef ref = r.blob(i);
      // A blank descriptor is null without touching the .MB. A failed fetch yields blob-error with
      // the descriptor's length, and its finding carries this record's block, ordinal and field.
      if (ref.blank()) return nullValue();
      std::vector<std::uint8_t> value;
      px::Finding at;
      at.file = fileName;
      at.block = pos.block;
      at.record = static_cast<std::int64_t>(pos.ordinal);
      at.field = static_cast<int>(i);
      if (!px::MemoFile::fetch(mb, r.field(i), value, &findings, at))
        return "blob-error:" + std::to_string(ref.descriptor.length);
      return blobValue(value.size(), value.data());
    }
  }
  return "unknown-type";
}

}  // namespace

// Example: byte 7 gives 40 and byte 11 gives 50; any byte outside 3 to 12 gives 0.
int pxlibVersionNumber(unsigned versionId) {
  if (versionId == 3) return 30;
  if (versionId == 4) return 35;
  if (versionId >= 5 && versionId <= 9) return 40;
  if (versionId == 10 || versionId == 11) return 50;
  if (versionId == 12) return 70;
  return 0;
}

OurRead readWithOurReader(const std::string& dbPath) {
  OurRead read;
  px::TableFile table;
  read.status = px::TableFile::open(dbPath, px::FileKind::kAny, table);
  // After a failed open the dump stays empty and only the status tells why.
  if (!read.status.ok()) return read;

  px::MemoFile memo;
  const px::MemoFile* mb = nullptr;
  if (const auto mbPath = px::findCompanion(px::FileSystem::posix(), dbPath, "MB")) {
    // If the .MB cannot be opened with the header's key, mb stays null and blob fields are fetched
    // without it.
    if (px::MemoFile::open(px::FileSystem::posix(), *mbPath, table.header().encryptionKey(), memo).ok()) mb = &memo;
  }

  const px::Header& h = table.header();
  TableDump& d = read.dump;
  d.header = {{"records", static_cast<long>(h.numRecords)},
              {"fields", h.numFields},
              {"recordsize", h.recordSize},
              {"filetype", static_cast<int>(h.fileType)},
              {"version", pxlibVersionNumber(h.versionId)},
              {"codepage", h.codePage},
              {"keyfields", h.keyFields},
              {"fileblocks", h.fileBlocks},
              {"blocksize", static_cast<long>(h.blockSize())}};
  for (const px::FieldDef& f : h.fields)
    d.fields.push_back({static_cast<int>(f.type), f.sizeByte, quoted(f.name)});

  px::Findings fetchFindings;
  const std::string fileName = table.fileName();
  // Index files: the key fields, then child, count and third short, as pxdump prints them.
  const std::size_t fieldCount = table.layout().fieldCount();
  // Positions past the header's fields use this nameless two-byte short. Example: a .PX whose
  // layout counts four fields with one key field formats field 0 by its definition and fields 1 to
  // 3 as shorts.
  const px::FieldDef pseudoShort{px::FieldType::kShort, 2, ""};
  table.forEachRecord([&](const px::RecordView& r, const px::RecordPos& pos) {
    std::vector<std::string> values;
    values.reserve(fieldCount);
    for (std::size_t i = 0; i < fieldCount; ++i) {
      const px::FieldDef& def = i < h.fields.size() ? h.fields[i] : pseudoShort;
      values.push_back(formatOurValue(r, i, def, mb, fetchFindings, pos, fileName));
    }
    d.rows.push_back(std::move(values));
    // Returning true keeps the walk going to the last record.
    return true;
  });
  d.complete = true;

  for (const px::Finding& f : table.findings().list()) read.findings.push_back(f);
  for (const px::Finding& f : fetchFindings.list()) read.findings.push_back(f);
  if (mb != nullptr)
    for (const px::Finding& f : memo.findings().list()) read.findings.push_back(f);
  return read;
}

}  // namespace oracle
