// Every used header byte of a table, damaged three ways: each gets a verdict or a status (no crash,
// no hang, nothing written to the table), and what is called repairable is repaired.
#include <gtest/gtest.h>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "paradox/header.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;

// Damages every byte up to the header's used size, one at a time, with three different values.
// Each damaged copy is verified, and each copy judged level 1 or 2 is rebuilt and verified again.
TEST(HeaderSweep, EveryUsedHeaderByteGetsAVerdictAndRepairsHold) {
  fx::ScratchDir source;
  const fx::BuiltTable t = vt::buildOrders(source.path(), 30);
  const vt::Snapshot healthy = vt::snapshot(source.path());
  const std::vector<std::uint8_t> db = healthy.at("ORDERS.DB");
  // The two bytes at 0x51 give how many header bytes the sweep covers.
  const std::size_t used = px::le16(&db[0x51]);  // realHeaderSize
  ASSERT_GT(used, 0x78u);
  const auto flipTop = [](std::uint8_t b) { return static_cast<std::uint8_t>(b ^ 0x80); };
  const auto zero = [](std::uint8_t) { return std::uint8_t{0}; };
  const auto ff = [](std::uint8_t) { return std::uint8_t{0xFF}; };
  for (std::size_t at = 0; at < used; ++at) {
    // The unary + turns each captureless lambda into a plain function pointer, so all three fit in
    // one initializer list.
    for (const auto& damage : {+flipTop, +zero, +ff}) {
      const std::uint8_t value = damage(db[at]);
      // A damage that leaves the byte as it was is skipped, such as zero applied to a byte that is
      // already zero.
      if (value == db[at]) continue;
      SCOPED_TRACE("byte " + std::to_string(at) + " = " + std::to_string(value));
      fx::ScratchDir dir;
      // Each case starts from a fresh copy of every file, index included, so no damage carries
      // over to the next case.
      for (const auto& [name, bytes] : healthy)
        px::writeFile(px::FileSystem::posix(), dir.file(name), bytes, px::CreateMode::kReplace, false);
      const std::string path = dir.file("ORDERS.DB");
      ASSERT_TRUE(fx::setHeaderU8(path, at, value).ok());
      const vt::Snapshot damaged = vt::snapshot(dir.path());
      vell::VerifyReport v;
      const px::Status s = vell::verifyTable(path.c_str(), {}, v);
      // Comparing snapshots from before and after verification shows that verification changed no
      // file.
      EXPECT_EQ(vt::snapshot(dir.path()), damaged) << "verification wrote to the table";
      if (!s.ok()) {
        EXPECT_FALSE(s.message().empty());
        continue;
      }
      EXPECT_LE(v.level, 4u);
      // Only levels 1 and 2 are rebuilt: level 0 needs nothing, and the sweep does not require
      // levels 3 and up to be repairable.
      if (v.level == 0 || v.level >= 3) continue;
      vell::RebuildReport r;
      const px::Status rebuilt = vell::rebuildTable(path.c_str(), std::string("Rebuild.DB"), {}, r);
      ASSERT_TRUE(rebuilt.ok()) << "level " << v.level << " but: " << rebuilt.message();
      vell::VerifyReport after;
      ASSERT_TRUE(vell::verifyTable(path.c_str(), {}, after).ok());
      EXPECT_EQ(after.level, 0u) << (after.findings.empty() ? "" : after.findings.front().finding.message());
    }
  }
}

TEST(BlockSweep, EveryBlockHeaderByteGetsAVerdictAndNoRecordIsInvented) {
  fx::ScratchDir source;
  const fx::BuiltTable t = vt::buildOrders(source.path(), 60);
  const vt::Snapshot healthy = vt::snapshot(source.path());
  const std::multiset<std::string> intact = vt::recordSet(t.dbPath);
  const std::vector<std::uint8_t> db = healthy.at("ORDERS.DB");
  // The header size comes from the two bytes at 0x02, and the block size from byte 0x05, counted
  // in KB.
  const std::size_t headerSize = px::le16(&db[0x02]);
  const std::size_t blockSize = std::size_t{db[0x05]} * 1024;
  const std::size_t blocks = (db.size() - headerSize) / blockSize;
  for (std::size_t block = 0; block < blocks; ++block) {
    // The first six bytes of every block are set to 0x00, 0x7F and 0xFF in turn.
    for (std::size_t byte = 0; byte < 6; ++byte) {
      for (const std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x7F}, std::uint8_t{0xFF}}) {
        const std::size_t at = headerSize + block * blockSize + byte;
        if (db[at] == value) continue;
        // Blocks are named from 1 in the trace, so the first block after the header shows as block
        // 1.
        SCOPED_TRACE("block " + std::to_string(block + 1) + " byte " + std::to_string(byte) + " = " +
                     std::to_string(value));
        fx::ScratchDir dir;
        for (const auto& [name, bytes] : healthy)
          px::writeFile(px::FileSystem::posix(), dir.file(name), bytes, px::CreateMode::kReplace, false);
        const std::string path = dir.file("ORDERS.DB");
        const std::uint8_t patch[] = {value};
        ASSERT_TRUE(fx::patchBytes(path, at, patch).ok());
        vell::VerifyReport v;
        ASSERT_TRUE(vell::verifyTable(path.c_str(), {}, v).ok());
        // Every such change must lead to at least level 1; a level of 0 means the damage went
        // unseen.
        EXPECT_GE(v.level, 1u) << "a damaged block header passed";
        if (v.level >= 3) continue;
        vell::RebuildReport r;
        ASSERT_TRUE(vell::rebuildTable(path.c_str(), std::string("Rebuild.DB"), {}, r).ok());
        for (const std::string& rec : vt::recordSet(path)) EXPECT_EQ(intact.count(rec), 1u) << rec;
        // Kept records, key violations, records set aside and records lost must together account
        // for at least every original record.
        EXPECT_EQ(r.recordsKept + r.keyViolations + r.problemRecords + r.recordsLost >= intact.size(), true)
            << "records went missing without a trace";
        vell::VerifyReport after;
        ASSERT_TRUE(vell::verifyTable(path.c_str(), {}, after).ok());
        EXPECT_EQ(after.level, 0u);
      }
    }
  }
}

}  // namespace
