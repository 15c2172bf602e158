// Fuzz target: arbitrary bytes as a table's .DB, .PX and .MB (table_input.h), through everything
// the format library does with a table it is given: opening and walking each file, decoding and
// validating every value, fetching every blob, walking and checking the index tree (the verifier
// over the whole family is the vell target's). None of it may crash, hang or allocate beyond the
// files' sizes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "paradox/findings.h"
#include "paradox/index_tree.h"
#include "paradox/memo_file.h"
#include "paradox/table_file.h"
#include "table_input.h"

namespace {

void readEveryValue(const px::TableFile& table, const px::MemoFile* mb) {
  const std::size_t fields = table.layout().fieldCount();
  std::vector<std::uint8_t> blob;
  px::Findings blobFindings(64);
  std::uint64_t sink = 0;
  table.forEachRecord([&](const px::RecordView& r, const px::RecordPos& pos) {
    for (std::size_t i = 0; i < fields; ++i) {
      const px::Value v = r.value(i);
      sink += v.text.size() + static_cast<std::uint64_t>(v.integer) + static_cast<std::uint64_t>(r.issue(i));
      if (v.kind == px::Value::Kind::kExternal) {
        px::Finding at;
        at.block = pos.block;
        at.record = static_cast<std::int64_t>(pos.ordinal);
        at.field = static_cast<int>(i);
        px::MemoFile::fetch(mb, r.field(i), blob, &blobFindings, at);
        sink += blob.size();
      }
    }
    return true;
  });
  // Every block by position too, whatever its role.
  for (std::uint32_t n = 1; n <= table.physicalBlocks(); ++n)
    table.forEachRecordInBlock(n, [&](const px::RecordView& r, const px::RecordPos&) {
      sink += r.bytes().size();
      return true;
    });
  px::Findings recordFindings(64);
  table.checkRecords(recordFindings);
  if (sink == 0x5eed) blobFindings.list();  // keeps the reads from being optimised away
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static fuzzing::ScratchTable scratch;
  const fuzzing::TableParts parts = fuzzing::splitInput(data, size);
  scratch.write(parts);

  px::OpenOptions options;
  options.maxFindings = 64;
  px::TableFile db;
  const bool dbOpen = px::TableFile::open(scratch.dbPath(), px::FileKind::kAny, db, options).ok();
  px::MemoFile memo;
  const px::MemoFile* mb = nullptr;
  if (!parts.mb.empty()) {
    const std::uint32_t key = dbOpen ? db.header().encryptionKey() : 0;
    if (px::MemoFile::open(px::FileSystem::posix(), scratch.mbPath(), key, memo, 64).ok()) mb = &memo;
  }
  if (dbOpen) readEveryValue(db, mb);

  if (!parts.px.empty()) {
    px::TableFile tree;
    if (px::TableFile::open(scratch.pxPath(), px::FileKind::kPrimaryIndex, tree, options).ok()) {
      px::Findings treeFindings(64);
      px::readIndexTree(tree, treeFindings);
      if (dbOpen) px::checkIndexTree(tree, db, db.header().keyFields, treeFindings);
    }
  }
  return 0;
}
