/*
 * Decides whether another structure fits a table's blocks before a rebuild relies on it.
 * checkStructureFits first compares a record size still legible in the table's own header, then
 * walks every block once, counting blocks that are not wiped, those with a usable last offset, and
 * rows with invalid values. It then judges these counts by majority.
 */
#include "structure_template.h"

#include "paradox/header.h"

namespace vell {
namespace {

px::Status doesNotFit(const px::TableFile& db, const std::string& templateName, const std::string& why) {
  return px::Status::failure(px::Code::kNotRepairable, db.fileName(),
                             "the structure of " + templateName + " does not fit the table: " + why);
}

// A row with a value no writer produces for its field (odd BCD bytes excepted: real files hold them).
bool holdsInvalidValue(const px::RecordView& row) {
  // Only ruled fields are checked, and BCD digit or header issues do not count against the row.
  for (const std::size_t i : row.layout().ruledFields()) {
    const px::ValueIssue issue = row.issue(i);
    if (issue != px::ValueIssue::kNone && issue != px::ValueIssue::kBcdDigits && issue != px::ValueIssue::kBcdHeader)
      return true;
  }
  return false;
}

}  // namespace

px::Status checkStructureFits(px::FileSystem& fileSystem, const std::string& path, const px::TableFile& db,
                              const std::string& templateName) {
  const std::uint32_t recordSize = db.layout().recordSize();
  px::FileHead own;
  if (px::Status s = px::readFileHead(fileSystem, path, own); !s.ok()) return s;
  // The header's first two bytes, read little-endian, are taken as its record size only when
  // nonzero and below the block size, so a garbled 0 or 65535 is ignored.
  if (own.bytes.size() >= 2) {
    const std::uint32_t ownSize = px::le16(own.bytes.data());
    if (ownSize > 0 && ownSize < db.header().blockSize() && ownSize != recordSize)
      return doesNotFit(db, templateName,
                        "its header gives records of " + std::to_string(ownSize) + " bytes, the template's fields " +
                            std::to_string(recordSize));
  }
  std::uint64_t blocks = 0, counted = 0, rows = 0, invalid = 0;
  for (std::uint32_t n = 1; n <= db.physicalBlocks(); ++n) {
    const px::BlockInfo& b = db.block(n);
    if (b.wiped) continue;
    ++blocks;
    // Rows are read only from blocks whose last offset is valid.
    if (!b.lastOffsetValid) continue;
    ++counted;
    db.forEachRecordInBlock(n, [&](const px::RecordView& row, const px::RecordPos&) {
      ++rows;
      invalid += holdsInvalidValue(row) ? 1 : 0;
      return true;
    });
  }
  // A read error met while walking blocks outweighs any counts.
  if (db.readError().code != px::Code::kOk) return db.readError();
  // A file of no blocks at all has no row the fields could misread, nor one to lose.
  if (blocks == 0 && db.physicalBlocks() == 0) return px::Status::success();
  if (blocks == 0) return doesNotFit(db, templateName, "the table holds no block that is not all zero");
  // Strict majority needed: 5 usable of 10 blocks gives 10 <= 10 and fails.
  if (counted * 2 <= blocks)
    return doesNotFit(db, templateName,
                      std::to_string(blocks - counted) + " of " + std::to_string(blocks) +
                          " blocks hold a row count that is no whole number of its " + std::to_string(recordSize) +
                          "-byte records");
  // Half invalid still fits: 3 of 6 gives 6 > 6, false.
  if (invalid * 2 > rows)
    return doesNotFit(db, templateName,
                      std::to_string(invalid) + " of " + std::to_string(rows) +
                          " rows hold values no writer produces for its fields");
  return px::Status::success();
}

}  // namespace vell
