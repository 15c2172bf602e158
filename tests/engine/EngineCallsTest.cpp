// The program's engine calls and the alias record, on a real configuration.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "NarvTestSupport.h"
#include "engine/Engine.h"

namespace {

using narvtest::cp932;
using ::testing::ElementsAre;

// Filling the whole record with 'x' first means FieldText can only stop at a zero byte or at the
// field's end; the 32 'N' bytes carry no zero, so getting exactly 32 of them back shows the read
// stops at the field size instead of running on into the next field.
TEST(DatabaseDescriptionField, ReadsUpToTheZeroOrTheWholeField) {
  DatabaseDescription description;
  std::memset(&description, 'x', sizeof description);
  std::memcpy(description.name, std::string(32, 'N').data(), 32);  // no zero byte
  // Nine bytes copies "STANDARD" with its terminating zero, so the read stops there and never
  // reaches the 'x' fill behind it.
  std::memcpy(description.type, "STANDARD", 9);
  EXPECT_EQ(FieldText(description.name), std::string(32, 'N'));
  EXPECT_EQ(FieldText(description.type), "STANDARD");
  // An all-zero field reads as the empty string.
  std::memset(description.description, 0, sizeof description.description);
  EXPECT_EQ(FieldText(description.description), "");
}

using EngineCalls = narvtest::EngineTest;

TEST_F(EngineCalls, TheWindowsCallsReachTheEngine) {
  // Sixteen full-width characters at two bytes each in code page 932 make 32 bytes, exactly
  // filling the name field with no room for a zero.
  const std::string name32 = cp932("受注データ受注データ受注データ台");
  ASSERT_EQ(start("[OrvaDat]\nTYPE = STANDARD\nPATH = /srv/orva\n"
                  "[Remote]\nTYPE = INTRBASE\nPATH = /srv/remote\n"
                  "[受注データ受注データ受注データ台]\nTYPE = STANDARD\nPATH = /srv/受注\n"),
            0);
  NarvHandle list = 0;
  EngineCheck(ListDatabases(&list));
  std::vector<std::string> seen;
  DatabaseDescription record;
  // A nonzero result ends the loop; the aliases come back in configuration order, and the
  // non-standard Remote is listed too.
  while (FetchNext(list, 0, &record, nullptr) == 0)
    seen.push_back(FieldText(record.name) + "|" + FieldText(record.type));
  EngineCheck(CloseList(&list));
  // Closing the list also resets the handle to zero.
  EXPECT_EQ(list, 0u);
  EXPECT_THAT(seen, ElementsAre("OrvaDat|STANDARD", "Remote|INTRBASE", name32 + "|STANDARD"));

  DatabaseDescription description;
  EngineCheck(DescribeDatabase(name32.c_str(), &description));
  EXPECT_EQ(FieldText(description.physicalPath), cp932("/srv/受注"));

  char buffer[268] = {};
  // Registering kind 23 with a first argument of 0 succeeds yet leaves nothing registered for 23,
  // while a first argument of 1 makes the engine fail, which EngineCheck turns into
  // EDBEngineError.
  EngineCheck(RegisterCallback(0, 23, 0, sizeof buffer, buffer, nullptr));
  EXPECT_EQ(NarvCallbackRegistered(23), 0);
  EXPECT_THROW(EngineCheck(RegisterCallback(1, 23, 0, sizeof buffer, buffer, nullptr)), EDBEngineError);
}

}  // namespace
