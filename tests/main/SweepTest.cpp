// The run over every table of the alias, with the library's verdicts and failures scripted (the
// real library gives the verdicts of real damage only and fails none of these calls on demand);
// the engine, the window and its message boxes are real.
#include <functional>

#include "ScriptedWindowFixture.h"
#include "platform/Forms.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

std::vector<std::string> Joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class Sweep : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    orva_ = TableDir("orva", {"A.DB", "B.DB", "C.DB"});
    Configure({{"Other", "STANDARD", TableDir("other", {"X.DB"})}, {"OrvaDat", "STANDARD", orva_}});
    Open();
    ASSERT_THAT(Items(form_->AliasCombo), ElementsAre("Other", "OrvaDat"));
    boxes_.Forget();
    seams::Reset();
    beeps_ = BeepCount();
  }
  void Run() { UserClick(form_->ExcecBtn); }
  int Beeps() const { return BeepCount() - beeps_; }
  // Scripts a whole rebuild that works, after a first verdict of "repairable".
  static void RepairableAndRebuilt() {
    VerifyGives(1);
    VerifyGives(1);
    RebuildWorks();
  }

  std::string orva_;
  int beeps_ = 0;
};

TEST_F(Sweep, EachTableGetsItsHeaderItsVerdictAndItsRebuild) {
  UserSelect(form_->AliasCombo, 0);  // the operator's choice gives way to "OrvaDat"
  VerifyGives(0);
  RepairableAndRebuilt();
  VerifyGives(4);
  // While a table is verified, the window is locked and the table's header is the last line.
  // The run dispatches no messages, so the window is painted at once before each table's step.
  std::vector<std::string> seenAtVerify;
  std::vector<int> paintsAtStep = {PaintCount(form_)};
  seams::OnCall([&](const seams::Call& call) {
    if (call.text.rfind("VellVerifyTable(", 0) != 0) return;
    EXPECT_TRUE(Locked());
    seenAtVerify.push_back(Log().back() + "|" + Utf8(StatusText));
    if (StatusText.empty()) paintsAtStep.push_back(PaintCount(form_));
  });
  Run();
  paintsAtStep.push_back(PaintCount(form_));  // and once more at the end
  for (std::size_t i = 1; i < paintsAtStep.size(); ++i)
    EXPECT_GT(paintsAtStep[i], paintsAtStep[i - 1]) << "no repaint before point " << i;
  EXPECT_THAT(Log(), ElementsAreArray(Joined({TableLines("A.DB", {"検査ＯＫです。"}),
                                               TableLines("B.DB", {"自動修復します。",
                                                                   "自動修復完了しました。"}),
                                               TableLines("C.DB", {"修復不能です。"})})));
  EXPECT_THAT(seenAtVerify, ElementsAre("*---------(A.DB)検査中|", "*---------(B.DB)検査中|",
                                        "自動修復します。|自動修復します。",
                                        "*---------(C.DB)検査中|"));
  EXPECT_THAT(VellCallNames(),
              ElementsAre("VellExit", "VellInit", "VellVerifyTable",                       // A
                          "VellExit", "VellInit", "VellVerifyTable",                       // B
                          "VellExit", "VellInit", "VellVerifyTable", "VellGetCRTblDescCount",
                          "VellFillCRTblDesc", "VellRebuildTable",                         // B's rebuild
                          "VellExit", "VellInit", "VellVerifyTable"));                     // C
  for (const seams::Call& v : seams::CallsOf("VellVerifyTable"))
    EXPECT_THAT(v.text, ::testing::HasSubstr(orva_ + "\\"));
  EXPECT_FALSE(Locked());
  EXPECT_EQ(Beeps(), 0);
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_EQ(form_->AliasCombo->Text(), "OrvaDat");
  EXPECT_EQ(form_->TableCombo->ItemIndex(), 2);
  EXPECT_EQ(TablePath, orva_ + "\\C.DB");
  EXPECT_EQ(Utf8(StatusText), "修復不能です。");
}

struct FailureRow {
  const char* name;
  std::function<void()> scriptForA;    // table A's step; table B, if reached, is found sound
  std::vector<std::string> linesForA;  // after A's header
  std::vector<std::string> boxes;      // texts
  bool halted;
  int beeps;
};

TEST_F(Sweep, EachFailurePointOfATable) {
  const std::string restartBox = EngineErrorBox(StatusOf(mervo::Code::kBadSession));
  const std::string verifyBox = EngineErrorBox(StatusOf(mervo::Code::kFileUnreadable));
  const std::string callbackBox = EngineErrorBox(StatusOf(mervo::Code::kInvalidArgument));
  const FailureRow rows[] = {
      {"the verify call fails", [] { Fails("VellVerifyTable", mervo::Code::kFileUnreadable); },
       {"検査不能です。"}, {}, false, 1},
      {"the restart for verification fails", [] { Fails("VellExit", mervo::Code::kBadSession); },
       {"検査不能です。"}, {restartBox}, true, 1},
      {"clearing the callback fails after a failed verify call",
       [] {
         Fails("VellVerifyTable", mervo::Code::kFileUnreadable);
         Fails("NarvRegisterCallback", mervo::Code::kInvalidArgument);
       },
       {"検査不能です。"}, {callbackBox}, true, 1},
      {"the restart for the rebuild fails",
       [] {
         VerifyGives(1);
         seams::PassThrough("VellExit");
         Fails("VellExit", mervo::Code::kBadSession);
       },
       {"自動修復します。"}, {restartBox}, true, 0},
      {"the second verification fails",
       [] {
         VerifyGives(1);
         Fails("VellVerifyTable", mervo::Code::kFileUnreadable);
       },
       {"自動修復します。"}, {verifyBox}, true, 0},
      {"the counts cannot be read",
       [] {
         VerifyGives(1);
         VerifyGives(1);
         Fails("VellGetCRTblDescCount", mervo::Code::kHeaderDamaged);
       },
       {"自動修復します。", "自動修復に失敗しました。"}, {}, false, 0},
      {"the descriptor cannot be filled",
       [] {
         VerifyGives(2);
         VerifyGives(2);
         seams::Reply counts;
         counts.counts = {2, 0, 0, 0, 0, 0, 0};
         seams::Script("VellGetCRTblDescCount", counts);
         Fails("VellFillCRTblDesc", mervo::Code::kFieldDescriptionsDamaged);
       },
       {"自動修復します。", "自動修復に失敗しました。"}, {"テーブル構造にエラーが存在します。"},
       false, 0},
      {"the rebuild fails",
       [] {
         VerifyGives(1);
         VerifyGives(1);
         seams::Reply counts;
         counts.counts = {2, 0, 0, 0, 0, 0, 0};
         seams::Script("VellGetCRTblDescCount", counts);
         seams::Script("VellFillCRTblDesc", {});
         Fails("VellRebuildTable", mervo::Code::kRebuildFailed);
       },
       {"自動修復します。", "自動修復に失敗しました。"}, {}, false, 0},
      {"the callback cannot be cleared after the rebuild",
       [] {
         VerifyGives(1);
         VerifyGives(1);
         RebuildWorks();
         seams::PassThrough("NarvRegisterCallback");  // after the first verification
         Fails("NarvRegisterCallback", mervo::Code::kInvalidArgument);
       },
       {"自動修復します。", "自動修復完了しました。"}, {callbackBox}, true, 0},
  };
  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.name);
    Close();
    Open();
    boxes_.Forget();
    seams::Reset();
    beeps_ = BeepCount();
    row.scriptForA();
    VerifyGives(0);  // B
    VerifyGives(0);  // C
    Run();
    std::vector<std::string> expected = TableLines("A.DB", row.linesForA);
    if (!row.halted)
      expected = Joined({expected, TableLines("B.DB", {"検査ＯＫです。"}),
                         TableLines("C.DB", {"検査ＯＫです。"})});
    EXPECT_THAT(Log(), ElementsAreArray(expected));
    EXPECT_THAT(BoxTexts(), ElementsAreArray(row.boxes));
    EXPECT_EQ(Locked(), row.halted);
    EXPECT_EQ(Beeps(), row.beeps);
    EXPECT_EQ(form_->TableCombo->ItemIndex(), row.halted ? 0 : 2);
  }
}

TEST_F(Sweep, DescribingTheAliasFailsForTheSecondTable) {
  VerifyGives(0);
  seams::PassThrough("NarvDescribeDatabase");
  Fails("NarvDescribeDatabase", mervo::Code::kUnknownAlias);
  Run();
  EXPECT_THAT(Log(), ElementsAreArray(Joined({TableLines("A.DB", {"検査ＯＫです。"}),
                                               TableLines("B.DB", {})})));
  EXPECT_THAT(BoxTexts(), ElementsAre(EngineErrorBox(StatusOf(mervo::Code::kUnknownAlias))));
  EXPECT_TRUE(Locked());
  // B was selected; the path and the verdict are still A's.
  EXPECT_EQ(form_->TableCombo->ItemIndex(), 1);
  EXPECT_EQ(TablePath, orva_ + "\\A.DB");
  EXPECT_EQ(Utf8(StatusText), "検査ＯＫです。");
  EXPECT_EQ(seams::CallsOf("VellVerifyTable").size(), 1u);
}

TEST_F(Sweep, AHaltedWindowStillEndsAndANewRunAfterARestartStartsOver) {
  Fails("VellExit", mervo::Code::kBadSession);
  Run();
  ASSERT_TRUE(Locked());
  // The buttons are disabled: a click on Execute does nothing.
  seams::Reset();
  UserClick(form_->ExcecBtn);
  EXPECT_THAT(seams::CallTexts("Vell"), IsEmpty());
}

TEST_F(Sweep, AClickMadeDuringTheRunIsNotActedOnAfterIt) {
  for (std::uint32_t level : {0u, 3u, 4u}) VerifyGives(level);
  for (std::uint32_t level : {0u, 3u, 4u}) VerifyGives(level);  // what a second run would be given
  // While the first table is verified, the operator clicks Execute again; the click waits in the
  // queue as the window system holds it while the program is busy.
  bool clicked = false;
  seams::OnCall([&](const seams::Call& call) {
    if (call.text.rfind("VellVerifyTable(", 0) != 0 || clicked) return;
    clicked = true;
    UserClickQueued(form_->ExcecBtn);
  });
  Run();
  Application->ProcessMessages();  // whatever is still queued after the run
  ASSERT_TRUE(clicked);
  EXPECT_EQ(seams::CallsOf("VellVerifyTable").size(), 3u) << "one run";
  EXPECT_THAT(Log(), ElementsAreArray(Joined({TableLines("A.DB", {"検査ＯＫです。"}),
                                               TableLines("B.DB", {"自動修復不能です。"}),
                                               TableLines("C.DB", {"修復不能です。"})})));
  EXPECT_FALSE(Locked());
  // A click made once the run is over starts the next run, as ever.
  seams::OnCall({});
  UserClickQueued(form_->ExcecBtn);
  Application->ProcessMessages();
  EXPECT_EQ(seams::CallsOf("VellVerifyTable").size(), 6u);
}

TEST_F(Sweep, ACloseRequestDuringTheVerdictWaitLetsTheRunAndItsBoxesFinish) {
  // A: the verify call fails, so the wait pumps messages, and a close request is among them.
  Fails("VellVerifyTable", mervo::Code::kFileUnreadable);
  seams::OnCall([&](const seams::Call& call) {
    if (call.text.rfind("VellVerifyTable(", 0) == 0 && seams::CallsOf("VellVerifyTable").size() == 1)
      UserActionQueued([this] { UserCloseBox(form_); });
  });
  // B and C: the structure error box each, which must still wait for their answers.
  for (int table = 0; table < 2; ++table) {
    VerifyGives(1);
    VerifyGives(1);
    seams::Reply counts;
    counts.counts = {2, 0, 0, 0, 0, 0, 0};
    seams::Script("VellGetCRTblDescCount", counts);
    Fails("VellFillCRTblDesc", mervo::Code::kFieldDescriptionsDamaged);
  }
  // The press comes from the main loop, as the operator's does; the loop ends once the run is over.
  ASSERT_FALSE(Application->Terminated());
  UserActionQueued([this] { Run(); });
  Application->Run();
  EXPECT_TRUE(Application->Terminated()) << "the close request was taken and ends the main loop";
  EXPECT_THAT(BoxTexts(), ElementsAre("テーブル構造にエラーが存在します。", "テーブル構造にエラーが存在します。"));
  for (const ShownBox& shown : boxes_.Shown()) EXPECT_TRUE(shown.modal);
  EXPECT_THAT(Log(), ElementsAreArray(Joined({TableLines("A.DB", {"検査不能です。"}),
                                               TableLines("B.DB", {"自動修復します。", "自動修復に失敗しました。"}),
                                               TableLines("C.DB", {"自動修復します。", "自動修復に失敗しました。"})})));
  EXPECT_FALSE(Locked());
  EXPECT_EQ(Beeps(), 1);
}

TEST_F(Sweep, ASecondRunAppendsItsLines) {
  for (int run = 0; run < 2; ++run)
    for (std::uint32_t level : {0u, 3u, 4u}) VerifyGives(level);
  Run();
  Run();
  const auto once = Joined({TableLines("A.DB", {"検査ＯＫです。"}),
                            TableLines("B.DB", {"自動修復不能です。"}),
                            TableLines("C.DB", {"修復不能です。"})});
  EXPECT_THAT(Log(), ElementsAreArray(Joined({once, once})));
  EXPECT_FALSE(Locked());
}

TEST_F(Sweep, ALongPathIsNotCutForTheRebuild) {
  // A table path of more than 260 bytes: verification works on it, the rebuild is not attempted.
  const std::string table = "LONG_TABLE_NAME_" + std::string(30, 'T') + ".DB";
  const std::string deep = TableDir(std::string(100, 'd') + "/" + std::string(100, 'e'), {table});
  Close();
  Configure({{"OrvaDat", "STANDARD", deep}});
  Open();
  seams::Reset();
  ASSERT_GT(deep.size() + 1 + table.size(), 260u);
  VerifyGives(1);
  VerifyGives(1);
  seams::Reply counts;
  counts.counts = {1, 0, 0, 0, 0, 0, 0};
  seams::Script("VellGetCRTblDescCount", counts);
  Run();
  EXPECT_THAT(Log(), ElementsAreArray(TableLines(table, {"自動修復します。", "自動修復に失敗しました。"})));
  EXPECT_THAT(seams::CallsOf("VellFillCRTblDesc"), IsEmpty());
  EXPECT_THAT(seams::CallsOf("VellRebuildTable"), IsEmpty());
  EXPECT_FALSE(Locked());
}

}  // namespace
