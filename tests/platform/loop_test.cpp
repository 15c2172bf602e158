// The message loop from start to end. In a program of its own: a loop that has taken its quit
// request stays terminated.
#include <gtest/gtest.h>

#include <QApplication>

#include "Support.h"
#include "platform/Dialogs.h"
#include "platform/testing/Testing.h"

namespace {

TEST(MessageLoop, CloseBoxOfTheMainFormEndsTheLoopAfterWhatWasQueued) {
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  bool visibleAfterClose = false, queuedBeforeQuit = false;
  int boxAnswer = -2;
  ModalBoxAnswerer boxes;
  QMetaObject::invokeMethod(qApp, [&] {
    UserCloseBox(form);  // granted: the application is told to terminate
    visibleAfterClose = form->Visible();
    EXPECT_FALSE(Application->Terminated());
    // A box opened before the loop takes the quit request still runs to its answer.
    ModalBox box;
    box.text = "still here";
    box.buttons = {"OK"};
    boxAnswer = ShowModalBox(box);
  }, Qt::QueuedConnection);
  QMetaObject::invokeMethod(qApp, [&] { queuedBeforeQuit = true; }, Qt::QueuedConnection);
  Application->Run();
  EXPECT_TRUE(visibleAfterClose);  // the window stays until the loop takes the request
  EXPECT_TRUE(queuedBeforeQuit);
  EXPECT_EQ(boxAnswer, 0);
  EXPECT_EQ(boxes.Shown().size(), 1u);
  EXPECT_TRUE(Application->Terminated());
  EXPECT_EQ(FormScript::creates, 1);
  EXPECT_EQ(FormScript::destroys, 0);  // the forms are freed after the loop, by the program's end
  Application->DestroyForms();
  EXPECT_EQ(FormScript::destroys, 1);
}

}  // namespace
