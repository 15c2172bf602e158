// Painting now, the message pump, the screen cursor, the beep, and modal boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include "Support.h"
#include "platform/Dialogs.h"
#include "platform/Internal.h"
#include "platform/testing/Testing.h"
#include "platform/WinApi.h"

namespace {

// Each test gets a shown TTestForm whose window is on the screen; teardown resets the cursor,
// destroys the forms and clears the FormScript counters.
class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->CreateForm(form_);
    form_->Show();
    // Until the window is on the screen there is nothing to paint.
    QWindow* window = form_->Widget()->windowHandle();
    // The wait is bounded at 100 rounds of blocking event waits so a window that never becomes
    // exposed cannot hang SetUp.
    for (int round = 0; window != nullptr && !window->isExposed() && round < 100; ++round)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Application->ProcessMessages();
  }
  void TearDown() override {
    // The cursor is reset first so an override cursor left by a failed test does not carry into
    // the next one.
    Screen->SetCursor(crDefault);
    Application->DestroyForms();
    FormScript::Reset();
  }
  TTestForm* form_ = nullptr;
};

TEST_F(Window, UpdateWindowPaintsNowWithoutTheLoop) {
  ASSERT_TRUE(form_->Widget()->windowHandle()->isExposed());
  const int before = PaintCount(form_->Note);
  form_->Note->SetVisible(true);
  // Showing the note only queues a paint, so PaintCount stays the same until something paints.
  EXPECT_EQ(PaintCount(form_->Note), before);  // shown, but only queued for painting
  EXPECT_TRUE(UpdateWindow(form_->Handle()));
  EXPECT_GT(PaintCount(form_->Note), before);
  // A null handle makes UpdateWindow return false.
  EXPECT_FALSE(UpdateWindow(nullptr));
}

TEST_F(Window, UpdateWindowPutsAControlJustShownAndAButtonJustDisabledIntoThePicture) {
  // The window's picture as the platform holds it for the screen, read without dispatching anything.
  const auto picture = [this] {
    // grabWindow reads the window's current contents without processing events, so only a
    // synchronous paint such as UpdateWindow's can change what it returns.
    return form_->Widget()->screen()->grabWindow(form_->Widget()->winId()).toImage();
  };
  // Counts pixels whose grey value is below 110 inside rect, bounds inclusive, so dark text counts
  // and greyed text does not.
  const auto darkPixels = [](const QImage& image, const QRect& rect) {
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
      for (int x = rect.left(); x <= rect.right(); ++x) count += qGray(image.pixel(x, y)) < 110 ? 1 : 0;
    return count;
  };
  const QRect note = form_->Note->Widget()->geometry();
  // The button rectangle is shrunk by 3 pixels on each side to leave out its border, so mostly the
  // caption is counted.
  const QRect ok = form_->OkBtn->Widget()->geometry().adjusted(3, 3, -3, -3);
  const QImage before = picture();
  // Before the change, the hidden note has no dark pixels and the enabled button's caption does.
  ASSERT_EQ(darkPixels(before, note), 0);
  ASSERT_GT(darkPixels(before, ok), 0);
  form_->Note->SetVisible(true);
  form_->OkBtn->SetEnabled(false);
  EXPECT_TRUE(UpdateWindow(form_->Handle()));
  const QImage after = picture();
  EXPECT_GT(darkPixels(after, note), 0) << "the label's text is drawn";
  EXPECT_EQ(darkPixels(after, ok), 0) << "the disabled button's text is greyed";
  // The button's area must differ at all, not only in its dark count.
  EXPECT_NE(after.copy(ok), before.copy(ok));
}

TEST_F(Window, ProcessMessagesDispatchesWhatIsPendingAndReturns) {
  std::vector<int> dispatched;
  // Three queued calls and then a queued click wait in the application's queue, and none of them
  // runs before the pump.
  for (int i = 0; i < 3; ++i)
    QMetaObject::invokeMethod(qApp, [&dispatched, i] { dispatched.push_back(i); }, Qt::QueuedConnection);
  // A click that waits in the queue reaches its handler through the pump, as in the run's wait.
  QMetaObject::invokeMethod(qApp, [this] { UserClick(form_->OkBtn); }, Qt::QueuedConnection);
  EXPECT_TRUE(dispatched.empty());
  Application->ProcessMessages();
  // ProcessMessages dispatches the queued calls in the order they were posted.
  EXPECT_EQ(dispatched, (std::vector<int>{0, 1, 2}));
  // One handled OK click shows that the queued click reached the button's handler.
  EXPECT_EQ(FormScript::oks, 1);
  Application->ProcessMessages();  // an empty queue returns at once
  EXPECT_EQ(FormScript::oks, 1);
}

TEST_F(Window, ScreenCursorIsARealOverrideCursor) {
  EXPECT_EQ(Screen->Cursor(), crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  Screen->SetCursor(crHourGlass);
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  EXPECT_EQ(Screen->Cursor(), crHourGlass);
  // One crDefault after two hour-glass settings must leave no override cursor at all.
  Screen->SetCursor(crHourGlass);  // twice, as nested operations do
  Screen->SetCursor(crDefault);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);  // the default, not the one before
  EXPECT_EQ(Screen->Cursor(), crDefault);
}

TEST_F(Window, MessageBeepSoundsOnce) {
  const int before = BeepCount();
  // MessageBeep returns true and BeepCount rises by exactly one.
  EXPECT_TRUE(MessageBeep(MB_OK));
  EXPECT_EQ(BeepCount(), before + 1);
}

TEST_F(Window, ErrorDialogIsModalWithCaptionIconAndOneOkButton) {
  // The answerer records every modal box shown and closes it, so MessageDlg returns without anyone
  // pressing a button.
  ModalBoxAnswerer boxes;
  // テーブル構造にエラーが存在します。
  const std::string text =
      "\x83\x65\x81\x5b\x83\x75\x83\x8b\x8d\x5c\x91\xa2\x82\xc9\x83\x47\x83\x89\x81\x5b\x82\xaa"
      "\x91\xb6\x8d\xdd\x82\xb5\x82\xdc\x82\xb7\x81\x42";
  // An error dialog with only OK returns mrOk.
  EXPECT_EQ(MessageDlg(text, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0), mrOk);
  ASSERT_EQ(boxes.Shown().size(), 1u);
  const ShownBox& shown = boxes.Shown().front();
  EXPECT_EQ(shown.box.text, text);
  // The error type supplies the caption and the error icon.
  EXPECT_EQ(shown.box.caption, "\x83\x47\x83\x89\x81\x5b");  // エラー
  EXPECT_EQ(shown.box.icon, BoxIcon::Error);
  EXPECT_EQ(shown.box.buttons, std::vector<std::string>{"OK"});
  EXPECT_TRUE(shown.modal);
  // The form stays visible after the box has closed.
  EXPECT_TRUE(form_->Widget()->isVisible());
}

TEST_F(Window, DialogResultIsTheButtonPressed) {
  struct AnswerCase {
    const char* name;
    TMsgDlgButtons buttons;
    int press;  // index of the button, -1 closes the box without one
    int result;
  };
  // Closing with -1 gives mrOk when OK is the only button and mrCancel when Cancel is among the
  // buttons.
  const AnswerCase kCases[] = {
      {"OK", {TMsgDlgBtn::mbOK}, 0, mrOk},
      {"OK closed by its close box", {TMsgDlgBtn::mbOK}, -1, mrOk},
      {"yes", {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}, 0, mrYes},
      {"no", {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYes}, 1, mrNo},  // shown in the usual order: yes, no
      {"closed with cancel among them", {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}, -1, mrCancel},
  };
  for (const AnswerCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The answerer returns the case's button index, which refers to the shown order; in the no
    // case, index 1 is No because Yes is shown first.
    ModalBoxAnswerer boxes([&c](const ModalBox&) { return c.press; });
    EXPECT_EQ(MessageDlg("?", TMsgDlgType::mtConfirmation, c.buttons, 0), c.result);
    ASSERT_EQ(boxes.Shown().size(), 1u);
    // Each requested button is shown exactly once.
    EXPECT_EQ(boxes.Shown().front().box.buttons.size(), c.buttons.size());
  }
}

TEST_F(Window, MessageTextIsShownAsPlainText) {
  const std::string markup = "<b>C:\\data\\ORDERS.DB</b> & more";
  QString shownText;
  // The format starts as RichText, so the check fails if the answerer never saw an open
  // QMessageBox.
  Qt::TextFormat format = Qt::RichText;
  ModalBoxAnswerer boxes([&](const ModalBox& box) {
    // The answerer runs while the box is open, so the active modal widget is the QMessageBox and
    // its text and format can be read.
    if (auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      shownText = open->text();
      format = open->textFormat();
    }
    // Pressing the default button closes the box, and ShowModalBox returns its index, here 0 for
    // the single OK.
    return box.defaultButton;
  });
  ModalBox box;
  box.text = markup;
  box.buttons = {"OK"};
  EXPECT_EQ(ShowModalBox(box), 0);
  // The markup and the ampersand must reach the box unchanged as plain text, not read as HTML.
  EXPECT_EQ(format, Qt::PlainText);
  EXPECT_EQ(shownText, QString::fromUtf8(markup.c_str()));
}

}  // namespace
