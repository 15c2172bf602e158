// EngineCheck and EngineStartCheck on the real engine: the code carried, and the message built
// from the engine's text and the entries of the failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <type_traits>

#include "NarvTestSupport.h"
#include "engine/Engine.h"

namespace {

using narvtest::cp932;
using narvtest::utf8;
using ::testing::HasSubstr;

// Code that catches EDatabaseError also catches engine failures; this is checked at compile time.
static_assert(std::is_base_of_v<EDatabaseError, EDBEngineError>);

constexpr std::uint16_t kBlock = static_cast<std::uint16_t>(mervo::Code::kBlockDamaged);
constexpr std::uint16_t kRecord = static_cast<std::uint16_t>(mervo::Code::kRecordDamaged);

// One entry the reporter holds before the check, filed under its code; the UTF-8 text is converted
// to code page 932 before it is reported.
struct Report {
  std::uint16_t code;
  const char* entry;  // UTF-8
};

// The expected message is the engine's text for the status, then each entry filed under that same
// status on its own line in report order, with repeats and entries equal to the text dropped; a
// status with no text falls back to "Narvエラー $" and four lower-case hex digits.
struct CheckCase {
  const char* name;
  std::uint16_t status;
  std::vector<Report> reports;  // what the reporter left before the check
  const char* expected;         // the whole message, UTF-8
};

const CheckCase kCases[] = {
    {"text alone", kBlock, {}, "データブロックが壊れています"},
    {"text and entries in order",
     kBlock,
     {{kBlock, "ORDERS.DB block 12: next-block link 40 is past the last block (17)"},
      {kBlock, "ORDERS.DB ブロック 3"}},
     "データブロックが壊れています\n"
     "ORDERS.DB block 12: next-block link 40 is past the last block (17)\n"
     "ORDERS.DB ブロック 3"},
    {"an entry repeated and one equal to the text, each once",
     kBlock,
     {{kBlock, "A.DB"}, {kBlock, "データブロックが壊れています"}, {kBlock, "A.DB"}, {kBlock, "B.DB"}},
     "データブロックが壊れています\nA.DB\nB.DB"},
    {"entries of another failure are not this one's", kBlock, {{kRecord, "C.DB record 4"}},
     "データブロックが壊れています"},
    {"a code without text", 0x7777, {}, "Narvエラー $7777"},
    {"four lower-case hex digits", 0x00ab, {}, "Narvエラー $00ab"},
    {"a code without text, with entries", 0xbeef, {{0xbeef, "X.DB"}, {0xbeef, "Y.DB"}},
     "Narvエラー $beef\nX.DB\nY.DB"},
};

class EngineCheckTest : public narvtest::EngineTest {
 protected:
  // Clears entries left by earlier tests so they cannot leak into this test's messages.
  void SetUp() override { NarvClearError(); }
};

TEST_F(EngineCheckTest, ZeroReturns) {
  // A pending entry must not make a zero status throw.
  NarvReportError(kBlock, "left over");
  EXPECT_NO_THROW(EngineCheck(0));
  EXPECT_NO_THROW(EngineStartCheck(0));
}

TEST_F(EngineCheckTest, MessageRules) {
  for (const CheckCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // All cases share one test, so each starts from a cleared reporter.
    NarvClearError();
    for (const Report& r : c.reports) NarvReportError(r.code, cp932(r.entry).c_str());
    try {
      EngineCheck(c.status);
      ADD_FAILURE() << "no exception";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), c.status);
      EXPECT_STREQ(e.ClassName(), "EDBEngineError");
      // Message holds code page 932 bytes, and what() hands out the same text.
      EXPECT_EQ(e.Message(), cp932(c.expected));  // byte for byte, code page 932
      EXPECT_STREQ(e.what(), e.Message().c_str());
    }
  }
}

TEST_F(EngineCheckTest, TheFallbackIsTheseBytes) {
  // "Narv", エラー in code page 932, " $", four hex digits as %.4x writes them.
  EXPECT_EQ(EngineErrorMessage(0x0a0f), std::string("Narv\x83\x47\x83\x89\x81\x5b $0a0f"));
}

TEST_F(EngineCheckTest, AFailureIsReportedOnce) {
  // A failure that throws takes its entries with it, so the second check below sees only B.DB.
  NarvReportError(kBlock, "A.DB");
  EXPECT_THROW(EngineCheck(kBlock), EDBEngineError);
  // The next failure of the same code does not bring the first one's entries along.
  NarvReportError(kBlock, "B.DB");
  try {
    EngineCheck(kBlock);
    ADD_FAILURE() << "no exception";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(utf8(e.Message()), "データブロックが壊れています\nB.DB");
  }
}

TEST_F(EngineCheckTest, AFailedEngineCallRaisesWithTheEnginesEntry) {
  ASSERT_EQ(start("[OrvaDat]\nTYPE = STANDARD\nPATH = /x\n"), 0);
  DatabaseDescription description;
  try {
    // Alias lookup is case-sensitive: "Orvadat" does not match the configured "OrvaDat", and the
    // engine's own entry follows the code's text.
    EngineCheck(DescribeDatabase("Orvadat", &description));
    ADD_FAILURE() << "no exception";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<std::uint16_t>(mervo::Code::kUnknownAlias));
    EXPECT_EQ(utf8(e.Message()), "別名が見つかりません\n\"Orvadat\": 設定にない別名です");
  }
}

TEST_F(EngineCheckTest, AFailedStartSaysSoWithCodeTextAndPlace) {
  const auto file = configure("[OrvaDat]\nTYPE = STANDARD\nPAHT = /x\n");
  try {
    EngineStartCheck(NarvStartEngine());
    ADD_FAILURE() << "no exception";
  } catch (const EDBEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), static_cast<std::uint16_t>(mervo::Code::kConfigMalformed));
    EXPECT_EQ(utf8(e.Message()), "Narvエンジンを起動できませんでした (エラー $2204)\n"
                                 "設定ファイルの書式が正しくありません\n" +
                                     file.string() + ":3: PAHT: 不明なキーです（TYPE、PATH、DESCRIPTIONのいずれか）");
  }
  // After the failed start the engine reports itself not started.
  EXPECT_EQ(NarvEngineStarted(), 0);
}

TEST_F(EngineCheckTest, AStartFailureWithoutTextStillSaysSo) {
  // With no text for the code, the second line is the fallback message.
  EXPECT_EQ(utf8(EngineStartErrorMessage(0x7777)),
            "Narvエンジンを起動できませんでした (エラー $7777)\nNarvエラー $7777");
}

}  // namespace
