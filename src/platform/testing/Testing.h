// For tests of code written against the toolkit: a toolkit to run in, the user's actions on real
// widgets, an answering service for modal boxes, and counts of paints and beeps. Free of Qt. Link
// `platform_testing` (or `platform_gtest_main`, which runs the tests inside a TestToolkit).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Dialogs.h"

class TForm;

// Starts the toolkit for a test program (offscreen platform unless QT_QPA_PLATFORM says otherwise)
// and sets Application and Screen; the forms are freed and the toolkit stopped at its end.
class TestToolkit {
 public:
  TestToolkit(int& argc, char** argv);
  ~TestToolkit();
  TestToolkit(const TestToolkit&) = delete;
  TestToolkit& operator=(const TestToolkit&) = delete;
};

// A box as it opened on the screen, and whether it really was modal while open.
struct ShownBox {
  ModalBox box;
  bool modal = false;  // the application's modal window while it was open
};

// While it lives, every modal box still opens for real but is answered at once, without a person,
// and is recorded. The answer is the box's default button unless answer says otherwise (an index
// into the box's buttons, or -1 to close it without one).
class ModalBoxAnswerer {
 public:
  explicit ModalBoxAnswerer(std::function<int(const ModalBox&)> answer = {});
  ~ModalBoxAnswerer();
  ModalBoxAnswerer(const ModalBoxAnswerer&) = delete;
  ModalBoxAnswerer& operator=(const ModalBoxAnswerer&) = delete;

  const std::vector<ShownBox>& Shown() const { return shown_; }
  void Forget() { shown_.clear(); }
  // Records box and gives the answer to press.
  int Answer(const ShownBox& box);

 private:
  std::function<int(const ModalBox&)> answer_;
  std::vector<ShownBox> shown_;
  ModalBoxAnswerer* previous_;
};

// Every modal box that opens, once its own loop runs: observer gets it and returns the button to
// press at once (an index, -1 to close it without one, or -2 to leave it to the user). Empty: none.
// The answerers use this; so do the program's test hooks.
void ObserveModalBoxes(std::function<int(const ShownBox&)> observer);

// The user's actions, through the real widgets' event handling (so a disabled control ignores them).
// A mouse click in the middle of the control.
void UserClick(TControl* control);
// The same click, made now but waiting in the queue until a loop takes messages, as the window
// system holds what the user does while the program is busy.
void UserClickQueued(TControl* control);
// Any of these actions, made when a loop next takes messages (the message pump, say).
void UserActionQueued(std::function<void()> action);
// Opens the drop-down list, moves to item index and presses Enter.
void UserSelect(TComboBox* combo, int index);
// A key pressed and released while control has the focus: Qt key code (Key_Down 0x01000015 ...).
void UserKey(TControl* control, int qtKey);
// The close box of the form's title bar.
void UserCloseBox(TForm* form);

// How many times MessageBeep has sounded since the test toolkit started.
int BeepCount();
// How many paint events the control has received since the test toolkit started.
int PaintCount(TControl* control);
