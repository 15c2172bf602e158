// The one door through which every modal box of the program opens.
#include "platform/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/Internal.h"

namespace platform {
namespace {

QMessageBox::Icon qtIcon(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return QMessageBox::Critical;
    case BoxIcon::Warning: return QMessageBox::Warning;
    case BoxIcon::Information: return QMessageBox::Information;
    case BoxIcon::Question: return QMessageBox::Question;
    case BoxIcon::None: break;
  }
  // BoxIcon::None, and any value not handled above, gets no icon.
  return QMessageBox::NoIcon;
}

}  // namespace

}  // namespace platform

int ShowModalBox(const ModalBox& box) {
  using platform::ToQString;
  // The box is centred on the active window, or has no parent when there is none.
  QMessageBox dialog(QApplication::activeWindow());
  dialog.setWindowTitle(ToQString(box.caption));
  dialog.setTextFormat(Qt::PlainText);  // a message is text, never markup
  dialog.setText(ToQString(box.text));
  dialog.setIcon(platform::qtIcon(box.icon));
  dialog.setWindowModality(Qt::ApplicationModal);
  // A box asked for with no buttons gets a single "OK".
  const std::vector<std::string> texts = box.buttons.empty() ? std::vector<std::string>{"OK"} : box.buttons;
  std::vector<QAbstractButton*> buttons;
  // Every button has the same role. The pressed one is later found by comparing pointers, not by
  // role.
  for (const std::string& text : texts) buttons.push_back(dialog.addButton(ToQString(text), QMessageBox::AcceptRole));
  // An out-of-range default falls back to the first button.
  const int defaultButton = box.defaultButton >= 0 && box.defaultButton < static_cast<int>(buttons.size()) ? box.defaultButton : 0;
  dialog.setDefaultButton(static_cast<QPushButton*>(buttons[static_cast<std::size_t>(defaultButton)]));
  QAbstractButton* escape = nullptr;
  // Escape and the close box act only through a valid cancelButton, or the single button of a
  // one-button box. Otherwise escape stays null.
  if (box.cancelButton >= 0 && box.cancelButton < static_cast<int>(buttons.size()))
    escape = buttons[static_cast<std::size_t>(box.cancelButton)];
  else if (buttons.size() == 1)
    escape = buttons.front();
  dialog.setEscapeButton(escape);

  {
    // The guard lives only while exec runs, and ends as soon as the box closes.
    const platform::NestedLoop boxLoop;
    dialog.exec();
  }
  // If clickedButton matches none of the buttons, the result is -1.
  for (std::size_t i = 0; i < buttons.size(); ++i)
    if (dialog.clickedButton() == buttons[i]) return static_cast<int>(i);
  return -1;
}

namespace {

struct TypeLook {
  const char* caption;
  BoxIcon icon;
};

TypeLook lookOf(TMsgDlgType type) {
  switch (type) {
    case TMsgDlgType::mtWarning: return {"\x8c\x78\x8d\x90", BoxIcon::Warning};         // 警告
    case TMsgDlgType::mtError: return {"\x83\x47\x83\x89\x81\x5b", BoxIcon::Error};      // エラー
    case TMsgDlgType::mtInformation: return {"\x8f\xee\x95\xf1", BoxIcon::Information};  // 情報
    case TMsgDlgType::mtConfirmation: return {"\x8a\x6d\x94\x46", BoxIcon::Question};    // 確認
    case TMsgDlgType::mtCustom: break;
  }
  return {"", BoxIcon::None};
}

struct ButtonLook {
  TMsgDlgBtn button;
  const char* text;
  TModalResult result;
};

// The order of this table is the left-to-right order of the buttons.
const ButtonLook kButtons[] = {
    {TMsgDlgBtn::mbYes, "\x82\xcd\x82\xa2", mrYes},                            // はい
    {TMsgDlgBtn::mbNo, "\x82\xa2\x82\xa2\x82\xa6", mrNo},                      // いいえ
    {TMsgDlgBtn::mbOK, "OK", mrOk},
    {TMsgDlgBtn::mbCancel, "\x83\x4c\x83\x83\x83\x93\x83\x5a\x83\x8b", mrCancel},  // キャンセル
    {TMsgDlgBtn::mbAbort, "\x92\x86\x8e\x7e", mrAbort},                        // 中止
    {TMsgDlgBtn::mbRetry, "\x8d\xc4\x8e\x8e\x8d\x73", mrRetry},                // 再試行
    {TMsgDlgBtn::mbIgnore, "\x96\xb3\x8e\x8b", mrIgnore},                      // 無視
};

}  // namespace

int MessageDlg(const std::string& message, TMsgDlgType type, const TMsgDlgButtons& buttons, int /*helpContext*/) {
  const TypeLook look = lookOf(type);
  ModalBox box;
  box.text = message;
  box.caption = look.caption;
  box.icon = look.icon;
  std::vector<TModalResult> results;
  // The buttons stand in their usual order, whatever order they were asked in.
  for (const ButtonLook& b : kButtons) {
    // An empty request stands for OK alone.
    for (TMsgDlgBtn wanted : buttons.empty() ? TMsgDlgButtons{TMsgDlgBtn::mbOK} : buttons) {
      if (wanted != b.button) continue;
      box.buttons.push_back(b.text);
      results.push_back(b.result);
      // Stops at the first match, so a button asked for twice appears only once.
      break;
    }
  }
  // Escape and the close box: Cancel, else No, else OK.
  for (const TModalResult escape : {mrCancel, mrNo, mrOk}) {
    // The first priority found wins. For example, mbNo and mbYes are shown as Yes, No, with
    // results {mrYes, mrNo}. There is no Cancel, so No at index 1 becomes the escape button.
    for (std::size_t i = 0; i < results.size() && box.cancelButton < 0; ++i)
      if (results[i] == escape) box.cancelButton = static_cast<int>(i);
  }
  const int pressed = ShowModalBox(box);
  // A box closed without a button counts as mrCancel.
  return pressed >= 0 ? results[static_cast<std::size_t>(pressed)] : mrCancel;
}
