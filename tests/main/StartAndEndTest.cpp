// The window's start and end when the engine's alias list or the table-utility session fails.
// The scripted stand-ins are used because the real engine and library cannot be made to fail at
// these calls (a list that breaks off, a session that will not open or close).
#include <filesystem>

#include "ScriptedWindowFixture.h"
#include "platform/Forms.h"
#include "platform/WinApi.h"
#include "engine/Engine.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

class StartAndEnd : public ScriptedWindowTest {
 protected:
  void ConfigureThree() {
    Configure({{"One", "STANDARD", TableDir("one", {"A.DB"})},
               {"Two", "STANDARD", TableDir("two", {"B.DB"})},
               {"OrvaDat", "STANDARD", TableDir("orva", {"A.DB", "B.DB"})}});
  }
};

NarvDatabaseDesc Record(const std::string& name, const std::string& type) {
  NarvDatabaseDesc d{};
  std::copy(name.begin(), name.end(), d.name);
  std::copy(type.begin(), type.end(), d.type);
  return d;
}

TEST_F(StartAndEnd, ARecordTheEngineCannotGiveEndsTheAliasListQuietly) {
  struct Case {
    const char* name;
    int realRecords;  // records read before the failing one
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {"on the first record", 0, {}},
      {"after two records", 2, {"One", "Two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    seams::Reset();
    ConfigureThree();
    seams::PassThrough("NarvFetchNext", c.realRecords);
    Fails("NarvFetchNext", mervo::Code::kInvalidHandle);
    Open();
    EXPECT_THAT(Items(form_->AliasCombo), ::testing::ElementsAreArray(c.offered));
    EXPECT_THAT(BoxTexts(), IsEmpty());
    // The list is closed all the same, and the start goes on to the utility session.
    EXPECT_EQ(seams::CallsOf("NarvCloseList").size(), 1u);
    EXPECT_EQ(seams::CallsOf("VellInit").size(), 1u);
    Close();
  }
}

TEST_F(StartAndEnd, EachFetchAsksForOneRecordWithNoLockAndNoProperties) {
  ConfigureThree();
  Open();
  const auto fetches = seams::CallsOf("NarvFetchNext");
  ASSERT_EQ(fetches.size(), 4u);  // three records and the end of the list
  for (const seams::Call& f : fetches)
    EXPECT_THAT(f.text, ::testing::EndsWith(", 0, set, null)"));
}

TEST_F(StartAndEnd, ARecordIsReadAsStoredInItsFields) {
  // Records the real engine cannot give: fields without a zero byte, a type that only starts
  // with "STANDARD".
  Configure({});
  seams::Reply full;
  full.record = Record("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", "STANDARD");
  seams::Script("NarvFetchNext", full);
  seams::Reply padded;
  padded.record = Record("Padded", std::string("STANDARD") + std::string(24, 'X'));
  seams::Script("NarvFetchNext", padded);
  Fails("NarvFetchNext", mervo::Code::kEndOfList);
  Open();
  EXPECT_THAT(Items(form_->AliasCombo), ElementsAre("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
}

struct CreateFailure {
  const char* name;
  const char* function;
  mervo::Code code;
  std::vector<std::string> aliases;  // what AliasCombo holds afterwards
};

TEST_F(StartAndEnd, AFailureInFormCreateShowsOneBoxAndLeavesNoUtilitySession) {
  const CreateFailure cases[] = {
      {"alias list", "NarvListDatabases", mervo::Code::kEngineNotStarted, {}},
      {"closing the alias list", "NarvCloseList", mervo::Code::kInvalidHandle,
       {"One", "Two", "OrvaDat"}},
      {"opening the utility session", "VellInit", mervo::Code::kTooManySessions,
       {"One", "Two", "OrvaDat"}},
  };
  for (const CreateFailure& c : cases) {
    SCOPED_TRACE(c.name);
    seams::Reset();
    boxes_.Forget();
    ConfigureThree();
    Fails(c.function, c.code);
    Open();
    EXPECT_THAT(BoxTexts(), ElementsAre(EngineErrorBox(StatusOf(c.code))));
    EXPECT_THAT(Items(form_->AliasCombo), ::testing::ElementsAreArray(c.aliases));
    EXPECT_FALSE(Locked());
    // No session was opened, so none is closed at the end.
    Close();
    EXPECT_THAT(seams::CallsOf("VellExit"), IsEmpty());
  }
}

TEST_F(StartAndEnd, AnAliasListThatCannotBeOpenedLeavesTheListEmpty) {
  ConfigureThree();
  Open();
  ASSERT_EQ(form_->AliasCombo->Items()->Count(), 3);
  seams::Reset();
  Fails("NarvListDatabases", mervo::Code::kEngineNotStarted);
  EXPECT_THROW(form_->FillAliasList(), EDBEngineError);
  EXPECT_THAT(Items(form_->AliasCombo), IsEmpty());
  EXPECT_THAT(seams::CallsOf("NarvCloseList"), IsEmpty());
}

TEST_F(StartAndEnd, WithoutAUtilitySessionEachTableIsReportedUncheckable) {
  ConfigureThree();
  Fails("VellInit", mervo::Code::kTooManySessions);
  Open();
  boxes_.Forget();
  const int beeps = BeepCount();
  seams::Reset();
  UserClick(form_->ExcecBtn);
  // Verification has nothing to verify with: no library call, and each table gets the verdict
  // that it could not be checked, after one pass of the wait.
  EXPECT_THAT(seams::CallTexts("Vell"), IsEmpty());
  EXPECT_THAT(seams::CallTexts("NarvRegisterCallback"), IsEmpty());
  std::vector<std::string> expected = TableLines("A.DB", {"検査不能です。"});
  const auto b = TableLines("B.DB", {"検査不能です。"});
  expected.insert(expected.end(), b.begin(), b.end());
  EXPECT_THAT(Log(), ::testing::ElementsAreArray(expected));
  EXPECT_EQ(BeepCount() - beeps, 2);
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_FALSE(Locked());

  // Even a repairable verdict reaches no rebuild.
  StatusText = Cp932("自動修復します。");
  form_->RebuildBtnClick(nullptr);
  form_->VerifyProc(nullptr);
  EXPECT_THAT(seams::CallTexts("Vell"), IsEmpty());
  EXPECT_EQ(Log().size(), expected.size());
}

TEST_F(StartAndEnd, ClosingTheSessionAtTheEndUsesTheLatestHandle) {
  ConfigureThree();
  seams::Reply first;
  first.session = 7;
  seams::Script("VellInit", first);
  Open();
  // A verification restarts the session: the handle becomes 9.
  seams::Script("VellExit", {});
  seams::Reply second;
  second.session = 9;
  seams::Script("VellInit", second);
  VerifyGives(0);
  seams::Script("VellExit", {});
  form_->VerifyBtnClick(nullptr);
  Close();
  const auto exits = seams::CallsOf("VellExit");
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].session, 7);
  EXPECT_EQ(exits[1].session, 9);
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

TEST_F(StartAndEnd, ASessionThatWillNotCloseIsShownWhileTheProgramEnds) {
  ConfigureThree();
  Open();
  Fails("VellExit", mervo::Code::kBadSession);
  Close();
  EXPECT_THAT(BoxTexts(), ElementsAre(EngineErrorBox(StatusOf(mervo::Code::kBadSession))));
  EXPECT_EQ(seams::CallsOf("VellExit").size(), 1u);
}

TEST_F(StartAndEnd, ExitRightAfterTheStartClosesTheSessionWithoutABox) {
  ConfigureThree();
  Open();
  const std::uint16_t handle = seams::CallsOf("VellInit").at(0).storedSession;
  UserClick(form_->ExitBtn);
  // The close request is granted: the message loop takes the quit request and returns.
  Application->Run();
  EXPECT_TRUE(Application->Terminated());
  Close();
  const auto exits = seams::CallsOf("VellExit");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].session, handle);
  EXPECT_EQ(exits[0].status, 0);
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

}  // namespace
