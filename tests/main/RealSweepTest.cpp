// The run on the real engine and the real table-utility library, over real tables on disk.
#include <fstream>

#include "WindowFixture.h"
#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "platform/Forms.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

class RealSweep : public WindowTest {
 protected:
  void Run() { UserClick(form_->ExcecBtn); }

  // A sound keyed table of a few records.
  static void BuildTable(const std::string& dir, const std::string& name) {
    px::fixtures::BuiltTable built;
    const mervo::Status s = px::fixtures::TableBuilder(dir, name)
                             .field(px::FieldType::kLong, 4, "Id")
                             .field(px::FieldType::kAlpha, 20, "Name")
                             .key(1)
                             .rows(30, [](std::uint64_t i, px::RecordBuilder& r) {
                               r.setInteger(0, static_cast<std::int64_t>(i));
                               r.setText(1, "name " + std::to_string(i));
                             })
                             .build(built);
    ASSERT_TRUE(s.ok()) << s.message();
  }
};

TEST_F(RealSweep, ASoundTableIsOkAndALockedOneCannotBeChecked) {
  const std::string orva = TableDir("orva", {});
  BuildTable(orva, "GOOD");
  BuildTable(orva, "HELD");
  // Another holder of HELD's files: the library refuses to verify it, so the verify call fails
  // and the table gets no verdict from it.
  px::FileLock held;
  ASSERT_TRUE(px::FileLock::acquire(px::FileSystem::posix(), orva + "/HELD.DB", px::LockMode::kExclusive, held).ok());
  Configure({{"Other", "STANDARD", TableDir("other", {})}, {"OrvaDat", "STANDARD", orva}});
  Open();
  UserSelect(form_->AliasCombo, 0);  // the run works on "OrvaDat" all the same
  const int beeps = BeepCount();
  Run();
  ASSERT_THAT(Items(form_->TableCombo), ElementsAre("GOOD.DB", "HELD.DB"));
  std::vector<std::string> expected = TableLines("GOOD.DB", {"検査ＯＫです。"});
  const auto heldLines = TableLines("HELD.DB", {"検査不能です。"});
  expected.insert(expected.end(), heldLines.begin(), heldLines.end());
  EXPECT_THAT(Log(), ElementsAreArray(expected));
  EXPECT_EQ(BeepCount() - beeps, 1);  // the one pass of the wait, for the table without a verdict
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_FALSE(Locked());
  EXPECT_EQ(form_->AliasCombo->Text(), "OrvaDat");
  EXPECT_EQ(TablePath, orva + "\\HELD.DB");
}

TEST_F(RealSweep, AnAliasWithoutTablesWritesNothingAndUnlocksAtOnce) {
  Configure({{"OrvaDat", "STANDARD", TableDir("empty", {"notes.txt"})}});
  Open();
  Run();
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_FALSE(Locked());
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

TEST_F(RealSweep, ATableListThatFailsStopsTheRunBeforeTheFirstTable) {
  const std::string good = TableDir("good", {});
  BuildTable(good, "G");
  Configure({{"Good", "STANDARD", good}, {"Gone", "STANDARD", scratch_.file("not-there")}});
  Open();
  UserSelect(form_->AliasCombo, 0);
  UserSelect(form_->TableCombo, 0);
  Run();
  ASSERT_THAT(Log(), ElementsAreArray(TableLines("G.DB", {"検査ＯＫです。"})));
  const std::string verdict = StatusText;

  UserSelect(form_->AliasCombo, 1);  // the listing fails here already: one box
  ASSERT_EQ(boxes_.Shown().size(), 1u);
  boxes_.Forget();
  Run();
  ASSERT_EQ(boxes_.Shown().size(), 1u);
  EXPECT_THAT(Utf8(boxes_.Shown()[0].box.text), ::testing::HasSubstr("not-there"));
  EXPECT_EQ(boxes_.Shown()[0].box.caption, Application->Title());
  // Nothing was written; the list is empty, the path and the verdict are the earlier ones.
  EXPECT_THAT(Log(), ElementsAreArray(TableLines("G.DB", {"検査ＯＫです。"})));
  EXPECT_TRUE(Locked());
  EXPECT_THAT(Items(form_->TableCombo), IsEmpty());
  EXPECT_EQ(TablePath, good + "\\G.DB");
  EXPECT_EQ(StatusText, verdict);
}

}  // namespace
