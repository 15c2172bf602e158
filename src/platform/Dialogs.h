// Modal message boxes. Every modal box of the program goes through ShowModalBox.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore };
using TMsgDlgButtons = std::vector<TMsgDlgBtn>;

// What a modal box returns.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4,
                          mrIgnore = 5, mrYes = 6, mrNo = 7 };

enum class BoxIcon { None, Error, Warning, Information, Question };

// One modal box as shown. Texts are code-page-932 bytes.
struct ModalBox {
  std::string text;
  std::string caption;
  BoxIcon icon = BoxIcon::None;
  std::vector<std::string> buttons;  // left to right; at least one
  int defaultButton = 0;             // index into buttons
  // The button that Escape and the close box press; -1: the only button of a one-button box, and
  // none otherwise (then the box closes only by a button).
  int cancelButton = -1;
};

// Shows box modally (every window of the program is disabled meanwhile) and returns the index of
// the button pressed, or -1 when the box was closed without one.
int ShowModalBox(const ModalBox& box);

// A box of type's kind: the caption "エラー" for mtError (and the like for the others), its icon,
// and the buttons given (OK when none). Returns the button's modal result.
int MessageDlg(const std::string& message, TMsgDlgType type, const TMsgDlgButtons& buttons,
               int helpContext);
