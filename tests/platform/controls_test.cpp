// The controls as the program uses them: a combo box's change event, the memo's lines, texts in
// code page 932 on real widgets.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "Support.h"
#include "platform/Exceptions.h"
#include "platform/Internal.h"
#include "platform/testing/Testing.h"

namespace {

// テスト, 表 (0x5C as the trail byte), ＯＫ
const std::string kTest = "\x83\x65\x83\x58\x83\x67";
// Used by both the combo box and the memo tests, where Strings must give it back byte for byte.
const std::string kTable = "\x95\x5c";
const std::string kOk = "\x82\x6e\x82\x6a";

// Each test gets a new TTestForm whose combo box has three items added from code, which leaves
// nothing selected and no change fired.
class ComboBox : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->CreateForm(form_);
    combo_ = form_->Choice;
    for (const std::string& item : {std::string("Alpha"), kTest, kTable}) combo_->Items()->Add(item);
  }
  // Destroying the forms and resetting FormScript keeps handlers and counters from leaking into
  // the next test.
  void TearDown() override {
    Application->DestroyForms();
    FormScript::Reset();
  }
  TTestForm* form_ = nullptr;
  TComboBox* combo_ = nullptr;
};

TEST_F(ComboBox, FilledFromCodeSelectsNothing) {
  EXPECT_EQ(combo_->Items()->Count(), 3);
  EXPECT_EQ(combo_->ItemIndex(), -1);
  EXPECT_EQ(combo_->Text(), "");
  EXPECT_EQ(combo_->Items()->Strings(1), kTest);
  EXPECT_EQ(combo_->Items()->Strings(2), kTable);
  // The widget holds item 1 as Unicode text while Strings(1) returns the code-page bytes, so this
  // checks both sides of the conversion.
  EXPECT_EQ(static_cast<QComboBox*>(combo_->Widget())->itemText(1), QString::fromUtf8("\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88"));
  EXPECT_EQ(combo_->Items()->IndexOf(kTable), 2);
  // Index 3 is one past the last item, so the list throws rather than returning an empty string.
  EXPECT_THROW(combo_->Items()->Strings(3), EStringListError);
  EXPECT_EQ(FormScript::choices, 0);
}

TEST_F(ComboBox, UsersSelectionFiresChangeOnce) {
  struct UserCase {
    const char* name;
    int startAt;
    std::function<void(TComboBox*)> act;
    int selected;
  };
  // Every case moves from its start, including from none (-1), to a different item, so exactly one
  // change is expected.
  const UserCase kCases[] = {
      {"pick from the open list", -1, [](TComboBox* c) { UserSelect(c, 2); }, 2},
      {"pick the first from the open list", 1, [](TComboBox* c) { UserSelect(c, 0); }, 0},
      {"down key", 0, [](TComboBox* c) { UserKey(c, Qt::Key_Down); }, 1},
      {"up key", 2, [](TComboBox* c) { UserKey(c, Qt::Key_Up); }, 1},
      {"end key", -1, [](TComboBox* c) { UserKey(c, Qt::Key_End); }, 2},
      {"home key", 2, [](TComboBox* c) { UserKey(c, Qt::Key_Home); }, 0},
  };
  for (const UserCase& c : kCases) {
    SCOPED_TRACE(c.name);
    combo_->SetItemIndex(c.startAt);
    FormScript::choices = 0;
    // -2 is a value no case expects, so a handler that never ran shows up as a mismatch.
    int seenIndex = -2;
    FormScript::choice = [&] { seenIndex = combo_->ItemIndex(); };
    c.act(combo_);
    EXPECT_EQ(FormScript::choices, 1);
    EXPECT_EQ(seenIndex, c.selected);  // the handler sees the new selection
    EXPECT_EQ(combo_->ItemIndex(), c.selected);
    // The combo's text follows the selected item.
    EXPECT_EQ(combo_->Text(), combo_->Items()->Strings(c.selected));
  }
}

TEST_F(ComboBox, PickingTheItemAlreadySelectedFiresNothing) {
  struct SameCase {
    const char* name;
    int selected;
    std::function<void(TComboBox*)> act;
  };
  // In each case the act lands on the item already selected: up on the first and end on the last
  // cannot move.
  const SameCase kCases[] = {
      {"pick it from the open list", 1, [](TComboBox* c) { UserSelect(c, 1); }},
      {"up key on the first", 0, [](TComboBox* c) { UserKey(c, Qt::Key_Up); }},
      {"end key on the last", 2, [](TComboBox* c) { UserKey(c, Qt::Key_End); }},
  };
  for (const SameCase& c : kCases) {
    SCOPED_TRACE(c.name);
    combo_->SetItemIndex(c.selected);
    FormScript::choices = 0;
    c.act(combo_);
    EXPECT_EQ(FormScript::choices, 0);
    EXPECT_EQ(combo_->ItemIndex(), c.selected);
  }
  // A change made by the handler itself is the program's: the user's one change fires once.
  combo_->SetItemIndex(0);
  FormScript::choices = 0;
  // The handler resets the selection from code. That inner change must not fire again, so the
  // count stays at one while the index ends at 0.
  FormScript::choice = [this] { combo_->SetItemIndex(0); };
  UserSelect(combo_, 2);
  EXPECT_EQ(FormScript::choices, 1);
  EXPECT_EQ(combo_->ItemIndex(), 0);
}

TEST_F(ComboBox, SelectionFromCodeNeverFiresChange) {
  struct CodeCase {
    const char* name;
    std::function<void(TComboBox*)> act;
    int selected;
  };
  // The cases run in order on one combo box, each starting where the last one left it. Index 7 is
  // out of range and clears the selection to -1, and emptying or refilling the list leaves nothing
  // selected.
  const CodeCase kCases[] = {
      {"select an item", [](TComboBox* c) { c->SetItemIndex(1); }, 1},
      {"select another", [](TComboBox* c) { c->SetItemIndex(2); }, 2},
      {"select none", [](TComboBox* c) { c->SetItemIndex(-1); }, -1},
      {"select past the end", [](TComboBox* c) { c->SetItemIndex(7); }, -1},
      {"add to the list", [](TComboBox* c) { c->Items()->Add("more"); }, -1},
      {"empty the list", [](TComboBox* c) { c->SetItemIndex(0); c->Items()->Clear(); }, -1},
      {"refill an emptied list", [](TComboBox* c) { c->Items()->Add("one"); c->Items()->Add("two"); }, -1},
  };
  for (const CodeCase& c : kCases) {
    SCOPED_TRACE(c.name);
    c.act(combo_);
    EXPECT_EQ(combo_->ItemIndex(), c.selected);
  }
  // Checked once after all the cases, because the counter is not reset between them.
  EXPECT_EQ(FormScript::choices, 0);
}

TEST_F(ComboBox, IsADropDownListWithoutTyping) {
  auto* widget = static_cast<QComboBox*>(combo_->Widget());
  // With no line edit, the user can only pick items and never type text.
  EXPECT_FALSE(widget->isEditable());
  EXPECT_EQ(widget->lineEdit(), nullptr);
}

class Memo : public ::testing::Test {
 protected:
  void SetUp() override { Application->CreateForm(form_); }
  void TearDown() override {
    Application->DestroyForms();
    FormScript::Reset();
  }
  // Casts the memo's widget to QPlainTextEdit to reach Qt's own text and scroll bar.
  QPlainTextEdit* Edit() const { return static_cast<QPlainTextEdit*>(form_->Log->Widget()); }
  TTestForm* form_ = nullptr;
};

TEST_F(Memo, AddAppendsOneLineEach) {
  TStrings* lines = form_->Log->Lines();
  EXPECT_EQ(lines->Count(), 0);
  // Add returns the index of the new line, 0 for the first.
  EXPECT_EQ(lines->Add("*---------(ORDERS.DB)"), 0);
  EXPECT_EQ(lines->Add(kOk), 1);
  EXPECT_EQ(lines->Add(""), 2);
  EXPECT_EQ(lines->Add(kTable), 3);
  EXPECT_EQ(lines->Count(), 4);
  EXPECT_EQ(lines->Strings(0), "*---------(ORDERS.DB)");
  EXPECT_EQ(lines->Strings(1), kOk);
  EXPECT_EQ(lines->Strings(2), "");
  EXPECT_EQ(lines->Strings(3), kTable);
  // Text ends every line with a newline, so the empty third line shows as two newlines in a row.
  EXPECT_EQ(form_->Log->Text(), "*---------(ORDERS.DB)\n" + kOk + "\n\n" + kTable + "\n");
  EXPECT_THROW(lines->Strings(4), EStringListError);
  // An index one past the end and a negative index both throw.
  EXPECT_THROW(lines->Strings(-1), EStringListError);
}

TEST_F(Memo, AddAfterTheUsersTextStartsALineOfItsOwn) {
  struct TypedCase {
    const char* typed;
    int count;  // lines after adding "x"
    const char* text;
  };
  // Without a final newline, Add puts a break before x and leaves the text unterminated. With one,
  // x follows it and gets its own newline. A trailing newline does not count as an extra empty
  // line.
  const TypedCase kCases[] = {
      {"typed", 2, "typed\nx"},
      {"typed\n", 2, "typed\nx\n"},
      {"a\nb", 3, "a\nb\nx"},
      {"\n\n", 3, "\n\nx\n"},
  };
  for (const TypedCase& c : kCases) {
    SCOPED_TRACE(c.typed);
    // Setting the text directly on the widget, bypassing Lines, acts like the user's own edit.
    Edit()->setPlainText(QString::fromUtf8(c.typed));
    form_->Log->Lines()->Add("x");
    EXPECT_EQ(form_->Log->Lines()->Count(), c.count);
    EXPECT_EQ(form_->Log->Lines()->Strings(c.count - 1), "x");
    EXPECT_EQ(form_->Log->Text(), c.text);
  }
}

TEST_F(Memo, NewLinesScrollIntoView) {
  // The form is shown and events are processed so the scroll bar gets a real range. 200 lines
  // exceed the visible area, so the maximum is above zero and the bar must sit at it.
  form_->Show();
  for (int i = 0; i < 200; ++i) form_->Log->Lines()->Add("line " + std::to_string(i));
  Application->ProcessMessages();
  const QScrollBar* bar = Edit()->verticalScrollBar();
  EXPECT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
