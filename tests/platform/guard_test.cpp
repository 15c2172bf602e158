// Every handler runs inside the toolkit's guard: an exception that leaves it is shown once by the
// default exception display, and the window goes on.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

#include "Support.h"
#include "engine/Engine.h"
#include "platform/Exceptions.h"
#include "platform/testing/Testing.h"

namespace {

// std::bad_alloc brings no message of the thrower's own, so this fixed text, ending in an ASCII
// full stop, is what the box must show.
const std::string kOutOfMemoryShown =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x95\x73\x91\xab\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7.";  // メモリが不足しています.

// raise runs inside the failing handler, and shown is the text the error box must carry.
struct ThrowCase {
  const char* name;
  std::function<void()> raise;
  std::string shown;
};

// Each case throws a different exception class. The engine message ends in '4', above '.', so it
// gains a full stop. The empty message shows an empty box rather than ".", which follows the
// default display rule, not LastResortMessage.
std::vector<ThrowCase> throwCases() {
  return {
      {"engine error", [] { throw EDBEngineError(0x2204, "Narv\x83\x47\x83\x89\x81\x5b $2204"); },
       "Narv\x83\x47\x83\x89\x81\x5b $2204."},
      {"message ending in a full stop", [] { throw EDatabaseError("Table is busy."); }, "Table is busy."},
      {"standard exception", [] { throw std::runtime_error("plain"); }, "plain."},
      {"out of memory", [] { throw std::bad_alloc(); }, kOutOfMemoryShown},
      {"empty message", [] { throw Exception(""); }, ""},
  };
}

// The box must be the only one, with the application title as its caption, the error icon, a
// single OK button, and it must be modal. An ASSERT failure here returns only from this helper,
// and the calling test goes on.
void expectOneErrorBox(const ModalBoxAnswerer& boxes, const std::string& text) {
  ASSERT_EQ(boxes.Shown().size(), 1u);
  const ShownBox& shown = boxes.Shown().front();
  EXPECT_EQ(shown.box.text, text);
  EXPECT_EQ(shown.box.caption, Application->Title());
  EXPECT_EQ(shown.box.icon, BoxIcon::Error);
  EXPECT_EQ(shown.box.buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(shown.modal);
}

// Each case builds its own form under FormsFreedAfter. FormScript::fail is what FailBtn's handler
// runs. UserClick acts as a user would, so it passes through the guard, unlike Click() from code.
TEST(Guard, ExceptionLeavingAClickHandlerIsShownOnceAndTheWindowGoesOn) {
  for (const ThrowCase& c : throwCases()) {
    SCOPED_TRACE(c.name);
    FormsFreedAfter cleanup;
    TTestForm* form = nullptr;
    Application->CreateForm(form);
    form->Show();
    ModalBoxAnswerer boxes;
    FormScript::fail = c.raise;
    UserClick(form->FailBtn);
    expectOneErrorBox(boxes, c.shown);
    // The window goes on: the next click is handled as usual and shows nothing.
    UserClick(form->OkBtn);
    // FormScript::oks counts OkBtn's handler, so exactly one run shows that the guarded failure
    // did not disturb the next event.
    EXPECT_EQ(FormScript::oks, 1);
    EXPECT_EQ(boxes.Shown().size(), 1u);
    EXPECT_TRUE(form->Visible());
  }
}

TEST(Guard, ExceptionLeavingAChangeHandlerIsShownOnce) {
  FormsFreedAfter cleanup;
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  form->Choice->Items()->Add("a");
  form->Choice->Items()->Add("b");
  ModalBoxAnswerer boxes;
  FormScript::choice = [] { throw EDBEngineError(0x2101, "no such alias"); };
  UserSelect(form->Choice, 1);
  expectOneErrorBox(boxes, "no such alias.");
  // The selection is made before the handler throws, and the guard does not undo it.
  EXPECT_EQ(form->Choice->ItemIndex(), 1);  // what happened before the exception stays
}

// A Click() made from code has no guard, so the exception reaches the caller and no box appears.
TEST(Guard, ClickFromCodeIsNotGuarded) {
  FormsFreedAfter cleanup;
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  ModalBoxAnswerer boxes;
  FormScript::fail = [] { throw EDatabaseError("to the caller"); };
  EXPECT_THROW(form->FailBtn->Click(), EDatabaseError);
  EXPECT_TRUE(boxes.Shown().empty());
}

// An exception in FormCreate does not abort CreateForm. The form is still returned and becomes the
// main form, and the box is shown once.
TEST(Guard, FormCreateHasAGuardOfItsOwn) {
  FormsFreedAfter cleanup;
  ModalBoxAnswerer boxes;
  FormScript::create = [] { throw EDBEngineError(0x2204, "cannot list aliases"); };
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Application->MainForm(), form);
  expectOneErrorBox(boxes, "cannot list aliases.");
}

TEST(Guard, FormDestroyHasAGuardOfItsOwnAndFreeingGoesOn) {
  // The answerer is made outside the inner scope so that it still records the box raised when
  // cleanup frees the form at the closing brace.
  ModalBoxAnswerer boxes;
  {
    FormsFreedAfter cleanup;
    FormScript::destroy = [] { throw EDBEngineError(0x3001, "closing the session failed"); };
    TTestForm* form = nullptr;
    Application->CreateForm(form);
  }
  expectOneErrorBox(boxes, "closing the session failed.");
  EXPECT_EQ(Application->ComponentCount(), 0);
}

// The unclosed section header makes the session fail while TActiveSessionForm loads. CreateForm
// passes the EDBEngineError on without running FormCreate or FormDestroy, and leaves no form, no
// main form and no box. The error's first line is compared with the first line of
// EngineStartErrorMessage for the same code.
TEST(Guard, LoadingThatFailsLeavesCreateFormWithoutCreateOrDestroy) {
  FormsFreedAfter cleanup;
  ScratchEngine engine;
  engine.Configure("[Broken\nTYPE = STANDARD\n");
  ModalBoxAnswerer boxes;
  TActiveSessionForm* form = nullptr;
  try {
    Application->CreateForm(form);
    FAIL() << "the engine started on a malformed configuration";
  } catch (const EDBEngineError& error) {
    EXPECT_NE(error.ErrorCode(), 0);
    const std::string startLine = EngineStartErrorMessage(error.ErrorCode());
    EXPECT_EQ(error.Message().substr(0, error.Message().find('\n')), startLine.substr(0, startLine.find('\n')));
  }
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(FormScript::creates, 0);
  EXPECT_EQ(FormScript::destroys, 0);
  EXPECT_EQ(Application->ComponentCount(), 0);
  EXPECT_EQ(Application->MainForm(), nullptr);
  EXPECT_TRUE(boxes.Shown().empty());  // showing it is the program's last resort, not the form's
}

// No FormsFreedAfter is used here, so the test frees the remaining forms and resets FormScript
// itself at its end.
TEST(Guard, FreeingAFormRunsFormDestroyOnce) {
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  form->Free();
  EXPECT_EQ(FormScript::destroys, 1);
  EXPECT_EQ(Application->ComponentCount(), 0);
  Application->DestroyForms();
  FormScript::Reset();
}

}  // namespace
