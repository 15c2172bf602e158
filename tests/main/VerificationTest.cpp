// Verification of one table: the verdict for each level, the calls and their order, and what
// stays when a call fails. The verify call's answers are scripted: the real library gives only
// the levels its checks find in real damage, never 5 or 0xFFFFFFFF, and its session calls do not
// fail on demand. Calls not scripted go on to the real libraries.
#include <functional>

#include "ScriptedWindowFixture.h"
#include "engine/Engine.h"
#include "platform/Forms.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class Verification : public ScriptedWindowTest {
 protected:
  void SetUp() override {
    Configure({{"OrvaDat", "STANDARD", TableDir("orva", {"A.DB"})}});
    Open();
    TablePath = Cp932("D:\\データ\\A.DB");
    seams::Reset();
    seams::OnCall([this](const seams::Call& call) {
      cursors_.push_back(call.text.substr(0, call.text.find('(')) + ":" +
                         (Screen->Cursor() == crHourGlass ? "hourglass" : "default"));
    });
  }
  std::vector<std::string> cursors_;
};

struct LevelCase {
  std::uint32_t level;
  const char* verdict;
};

TEST_F(Verification, EachLevelGivesItsVerdict) {
  const LevelCase cases[] = {
      {0, "検査ＯＫです。"},     {1, "自動修復します。"},   {2, "自動修復します。"},
      {3, "自動修復不能です。"}, {4, "修復不能です。"},     {5, "検査不能です。"},
      {0x7FFFFFFF, "検査不能です。"}, {0x80000000, "検査不能です。"},
      {0xFFFFFFFF, "検査不能です。"},
  };
  std::vector<std::string> log;
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    VerifyGives(c.level);
    form_->VerifyBtnClick(nullptr);
    EXPECT_EQ(Utf8(StatusText), c.verdict);
    log.push_back(c.verdict);
    EXPECT_THAT(Log(), ::testing::ElementsAreArray(log));
  }
}

TEST_F(Verification, RestartsTheSessionVerifiesAndClearsTheCallback) {
  VerifyGives(0);
  form_->VerifyBtnClick(nullptr);
  EXPECT_THAT(seams::CallTexts(),
              ElementsAre("VellExit()", "VellInit(set)",
                          "VellVerifyTable(\"" + TablePath +
                              "\", \"PARADOX\", \"VERIFY.DB\", 0, 0, set)",
                          "NarvRegisterCallback(0, 23, 0, 268, set, null)"));
  // The verify call uses the handle the restart just stored.
  const auto& calls = seams::Calls();
  EXPECT_EQ(calls[2].session, calls[1].storedSession);
  EXPECT_THAT(cursors_, ElementsAre("VellExit:hourglass", "VellInit:hourglass",
                                    "VellVerifyTable:hourglass", "NarvRegisterCallback:hourglass"));
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(Verification, TwoVerificationsRestartTheSessionEachTime) {
  VerifyGives(0);
  VerifyGives(3);
  form_->VerifyBtnClick(nullptr);
  form_->VerifyBtnClick(nullptr);
  EXPECT_THAT(VellCallNames(), ElementsAre("VellExit", "VellInit", "VellVerifyTable", "VellExit",
                                           "VellInit", "VellVerifyTable"));
  const auto inits = seams::CallsOf("VellInit");
  const auto exits = seams::CallsOf("VellExit");
  EXPECT_EQ(exits[1].session, inits[0].storedSession);
  // The callback is cleared with the session object's own buffer each time.
  const auto clears = seams::CallsOf("NarvRegisterCallback");
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_NE(clears[0].buffer, nullptr);
  EXPECT_EQ(clears[0].buffer, clears[1].buffer);
}

TEST_F(Verification, TheCallbackIsRemovedWhetherOrNotOneIsRegistered) {
  static char buffer[268];
  const NarvCallbackFn callback = [](uint32_t, uint32_t, void*) -> NarvResult { return 0; };
  for (bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    if (registered) {
      ASSERT_EQ(NarvRegisterCallback(0, 23, 0, 268, buffer, callback), 0);
    }
    seams::Reset();
    VerifyGives(0);
    form_->VerifyBtnClick(nullptr);
    EXPECT_EQ(NarvCallbackRegistered(23), 0);
    EXPECT_THAT(seams::CallTexts("NarvRegisterCallback"),
                ElementsAre("NarvRegisterCallback(0, 23, 0, 268, set, null)"));
  }
}

TEST_F(Verification, AnEmptyPathReachesTheLibraryAsAnEmptyString) {
  TablePath.clear();
  VerifyGives(0);
  form_->VerifyBtnClick(nullptr);
  EXPECT_EQ(seams::CallsOf("VellVerifyTable").at(0).text.rfind("VellVerifyTable(\"\", ", 0), 0u);
}

TEST_F(Verification, AFailedVerifyCallWritesNothingAndRaisesNothing) {
  for (const char* before : {"", "修復不能です。"}) {
    SCOPED_TRACE(before);
    StatusText = Cp932(before);
    const auto logBefore = Log();
    seams::Reset();
    Fails("VellVerifyTable", mervo::Code::kFileUnreadable);
    EXPECT_NO_THROW(form_->VerifyBtnClick(nullptr));
    EXPECT_EQ(Utf8(StatusText), before);
    EXPECT_EQ(Log(), logBefore);
    EXPECT_THAT(seams::CallTexts("NarvRegisterCallback"), ::testing::SizeIs(1));
    EXPECT_EQ(Screen->Cursor(), crDefault);
  }
}

struct RaisingCase {
  const char* name;
  mervo::Code code;
  std::function<void(mervo::Code)> script;
  std::vector<std::string> calls;  // the Vell and callback calls made
  std::vector<std::string> log;    // lines written
};

TEST_F(Verification, FailuresThatRaise) {
  // The session calls are scripted throughout, so that a failed restart leaves no real session
  // in a state the next case would trip over.
  const RaisingCase cases[] = {
      {"closing for the restart", mervo::Code::kBadSession,
       [](mervo::Code code) { Fails("VellExit", code); }, {"VellExit"}, {}},
      {"opening for the restart", mervo::Code::kTooManySessions,
       [](mervo::Code code) {
         seams::Script("VellExit", {});
         Fails("VellInit", code);
       },
       {"VellExit", "VellInit"}, {}},
      // The verdict is written before the callback is cleared.
      {"clearing the callback", mervo::Code::kInvalidArgument,
       [](mervo::Code code) {
         seams::Script("VellExit", {});
         seams::Script("VellInit", {});
         VerifyGives(0);
         Fails("NarvRegisterCallback", code);
       },
       {"VellExit", "VellInit", "VellVerifyTable", "NarvRegisterCallback"}, {"検査ＯＫです。"}},
      {"clearing the callback after a failed verify call", mervo::Code::kInvalidArgument,
       [](mervo::Code code) {
         seams::Script("VellExit", {});
         seams::Script("VellInit", {});
         Fails("VellVerifyTable", mervo::Code::kFileUnreadable);
         Fails("NarvRegisterCallback", code);
       },
       {"VellExit", "VellInit", "VellVerifyTable", "NarvRegisterCallback"}, {}},
  };
  for (const RaisingCase& c : cases) {
    SCOPED_TRACE(c.name);
    StatusText.clear();
    form_->Memo1->Lines()->Clear();
    seams::Reset();
    c.script(c.code);
    try {
      form_->VerifyBtnClick(nullptr);
      ADD_FAILURE() << "nothing raised";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), StatusOf(c.code));
    }
    std::vector<std::string> names;
    for (const std::string& t : seams::CallTexts()) names.push_back(t.substr(0, t.find('(')));
    EXPECT_THAT(names, ::testing::ElementsAreArray(c.calls));
    EXPECT_THAT(Log(), ::testing::ElementsAreArray(c.log));
    EXPECT_EQ(Utf8(StatusText), c.log.empty() ? "" : c.log[0]);
    EXPECT_EQ(Screen->Cursor(), crDefault);
  }
}

struct ProcCase {
  const char* name;
  std::function<void()> rebuildScript;  // the rebuild's calls after its restart
  mervo::Code raised;                      // the exception that leaves the step
  std::vector<std::string> log;
};

TEST_F(Verification, ARepairableVerdictIsRebuiltEvenWhenVerificationRaisedAfterIt) {
  // Verification writes its verdict, then clearing the callback fails: the step still rebuilds.
  const ProcCase cases[] = {
      {"the rebuild works: verification's exception goes on", [] { RebuildWorks(); },
       mervo::Code::kInvalidArgument, {"自動修復します。", "自動修復完了しました。"}},
      {"the rebuild raises: its exception takes the place",
       [] { Fails("VellVerifyTable", mervo::Code::kFileUnreadable); }, mervo::Code::kFileUnreadable,
       {"自動修復します。"}},
  };
  for (const ProcCase& c : cases) {
    SCOPED_TRACE(c.name);
    seams::Reset();
    form_->Memo1->Lines()->Clear();
    StatusText.clear();
    seams::Script("VellExit", {});
    seams::Script("VellInit", {});
    VerifyGives(2);
    Fails("NarvRegisterCallback", mervo::Code::kInvalidArgument);
    seams::Script("VellExit", {});
    seams::Script("VellInit", {});
    if (c.raised != mervo::Code::kFileUnreadable) VerifyGives(0);
    c.rebuildScript();
    try {
      form_->VerifyProc(nullptr);
      ADD_FAILURE() << "nothing raised";
    } catch (const EDBEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), StatusOf(c.raised));
    }
    EXPECT_THAT(Log(), ::testing::ElementsAreArray(c.log));
    EXPECT_EQ(seams::CallsOf("VellVerifyTable").size(), 2u);
  }
}

TEST_F(Verification, OnlyTheRepairableVerdictLeadsToARebuild) {
  for (std::uint32_t level : {0u, 3u, 4u, 5u}) {
    SCOPED_TRACE(level);
    seams::Reset();
    VerifyGives(level);
    form_->VerifyProc(nullptr);
    EXPECT_EQ(seams::CallsOf("VellVerifyTable").size(), 1u);
    EXPECT_THAT(seams::CallsOf("VellGetCRTblDescCount"), IsEmpty());
  }
  // A verdict that only looks like the repairable one is not it.
  seams::Reset();
  Fails("VellVerifyTable", mervo::Code::kFileUnreadable);
  StatusText = Cp932("自動修復します。") + " ";
  form_->VerifyProc(nullptr);
  EXPECT_THAT(seams::CallsOf("VellGetCRTblDescCount"), IsEmpty());
}

}  // namespace
