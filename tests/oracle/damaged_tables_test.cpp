// Damage that stops pxlib, and what our reader makes of the same files.
#include <gtest/gtest.h>

#include <string>

#include "our_reader.h"
#include "paradox/findings.h"
#include "support/fixture_builder.h"
#include "paradox/table_file.h"
#include "pxlib_oracle.h"

namespace {

using px::FieldType;
using px::Value;
using px::fixtures::BuiltTable;
using px::fixtures::ScratchDir;
using px::fixtures::TableBuilder;

// 500 keyed records of 28 bytes in 2 KB blocks: 7 blocks of up to 72 records.
BuiltTable buildSevenBlocks(const ScratchDir& dir) {
  BuiltTable table;
  const px::Status s = TableBuilder(dir.path(), "LOOP")
                           .blockSize(2)
                           .field(FieldType::kLong, 0, "Id")
                           .field(FieldType::kAlpha, 24, "Label")
                           .key(1)
                           .rows(500,
                                 [](std::uint64_t i, px::RecordBuilder& r) {
                                   r.setInteger(0, static_cast<std::int64_t>(i) + 1);
                                   r.setText(1, "label " + std::to_string(i));
                                 })
                           .build(table);
  EXPECT_TRUE(s.ok()) << s.message();
  return table;
}

// A next link that leads back into the chain: the packaged pxlib never returns from opening
// such a table (seen: no output at all within the limit, killed). Our reader opens it, reports
// the loop, and reads each block of the chain once.
TEST(DamagedTables, LoopingChainHangsPxlibButNotUs) {
  struct Case {
    const char* name;
    std::uint32_t from;
    std::uint16_t to;
    std::uint64_t recordsBeforeLoop;  // records in the blocks the chain visits before it loops
  };
  const Case cases[] = {
      {"block 3 back to block 2", 3, 2, 3 * 72},
      {"last block back to block 3", 7, 3, 500},
      {"block 1 to itself", 1, 1, 72},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const BuiltTable table = buildSevenBlocks(dir);
    ASSERT_TRUE(px::fixtures::linkBlock(table.dbPath, c.from, c.to).ok());

    oracle::PxlibOptions options;
    options.limit = std::chrono::seconds(5);
    const oracle::PxlibRead theirs = oracle::readWithPxlib(table.dbPath, options);
    EXPECT_TRUE(theirs.run.timedOut) << theirs.run.describe();

    const oracle::OurRead ours = oracle::readWithOurReader(table.dbPath);
    ASSERT_TRUE(ours.status.ok()) << ours.status.message();
    EXPECT_EQ(ours.dump.rows.size(), c.recordsBeforeLoop);
    bool loopReported = false;
    for (const px::Finding& f : ours.findings) loopReported |= f.kind == px::FindingKind::kChainLoop;
    EXPECT_TRUE(loopReported);
  }
}

}  // namespace
