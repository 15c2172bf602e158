// The record of the latest failure: its code and its entries, as reporters (the engine itself
// and the table-utility library) leave them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NarvTestSupport.h"

namespace narvtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr NarvResult kBlock = static_cast<NarvResult>(mervo::Code::kBlockDamaged);
constexpr NarvResult kRecord = static_cast<NarvResult>(mervo::Code::kRecordDamaged);

class ErrorEntries : public EngineTest {
 protected:
  void SetUp() override { NarvClearError(); }
  void TearDown() override {
    NarvClearError();
    EngineTest::TearDown();
  }
};

TEST_F(ErrorEntries, EntriesOfOneFailureComeInOrderEachOnce) {
  NarvReportError(kBlock, "ORDERS.DB block 12: next-block link 40 is past the last block (17)");
  NarvReportError(kBlock, "ORDERS.DB block 3: record count 99 does not fit");
  NarvReportError(kBlock, "ORDERS.DB block 12: next-block link 40 is past the last block (17)");
  NarvReportError(kBlock, nullptr);
  NarvReportError(kBlock, "");
  EXPECT_THAT(entriesUtf8(kBlock), ElementsAre("ORDERS.DB block 12: next-block link 40 is past the last block (17)",
                                              "ORDERS.DB block 3: record count 99 does not fit"));
  // Asked for under another code, the failure has no entries.
  EXPECT_THAT(entriesUtf8(kRecord), IsEmpty());
}

TEST_F(ErrorEntries, ANewCodeStartsANewFailure) {
  NarvReportError(kBlock, "first");
  NarvReportError(kRecord, "second");
  EXPECT_THAT(entriesUtf8(kBlock), IsEmpty());
  EXPECT_THAT(entriesUtf8(kRecord), ElementsAre("second"));
  NarvReportError(kBlock, "third");
  EXPECT_THAT(entriesUtf8(kBlock), ElementsAre("third"));
}

TEST_F(ErrorEntries, ClearingAndEveryEngineCallStartAfresh) {
  NarvReportError(kBlock, "stale");
  NarvClearError();
  EXPECT_THAT(entriesUtf8(kBlock), IsEmpty());

  // A later engine call, failing or not, does not carry an earlier failure's entries.
  NarvReportError(kBlock, "stale");
  NarvDatabaseDesc desc;
  EXPECT_EQ(NarvDescribeDatabase("X", &desc), code(mervo::Code::kEngineNotStarted));
  EXPECT_THAT(entriesUtf8(kBlock), IsEmpty());
  NarvReportError(kBlock, "stale");
  ASSERT_EQ(start(""), 0);
  EXPECT_THAT(entriesUtf8(kBlock), IsEmpty());
}

TEST_F(ErrorEntries, EntriesAreCutToWholeCharactersAndCounted) {
  // A reporter gone wrong cannot make the record grow without end.
  const std::string japanese = cp932("壊れたブロック");
  std::string huge;
  while (huge.size() < 10000) huge += japanese;
  NarvReportError(kBlock, huge.c_str());
  for (int i = 0; i < 500; ++i) NarvReportError(kBlock, ("entry " + std::to_string(i)).c_str());
  const std::vector<std::string> entries = entriesUtf8(kBlock);
  ASSERT_FALSE(entries.empty());
  EXPECT_LE(entries.size(), 64u);
  EXPECT_LE(cp932(entries[0]).size(), 4095u);
  EXPECT_TRUE(codepage::cp932ToUtf8(cp932(entries[0])).has_value());

  // A caller's small buffer gets the part that fits, whole characters only.
  char small[6];
  EXPECT_EQ(NarvGetErrorEntry(kBlock, 0, small, sizeof small), code(mervo::Code::kBufferTooSmall));
  EXPECT_EQ(std::string(small), japanese.substr(0, 4));
  EXPECT_NE(NarvGetErrorEntry(kBlock, 0, nullptr, 10), 0);
}

}  // namespace
}  // namespace narvtest
