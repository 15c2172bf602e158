// The window's controls over Qt widgets. Free of Qt: a control holds its widget behind a pointer.
// Texts in and out are code-page-932 bytes. Properties are read with Name() and written with
// SetName(value).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/Classes.h"

class QWidget;

// 0x00BBGGRR for a colour of its own; system colours have the top byte 0xFF.
using TColor = std::uint32_t;
inline constexpr TColor kBlack = 0x000000;
inline constexpr TColor kRed = 0x0000FF;
inline constexpr TColor kWhite = 0xFFFFFF;
inline constexpr TColor kWindowText = 0xFF000008;
inline constexpr TColor kButtonFace = 0xFF00000F;

struct TFont {
  std::string Name = "MS Sans Serif";  // code page 932, as stored in the layout
  int Height = 11;                     // character height in pixels at 96 dpi, without internal leading
  bool Bold = false;
  TColor Color = kWindowText;
};

class TControl;
// What UpdateWindow takes: the control itself stands in for its window handle.
using HWND = TControl*;

class TControl : public TComponent {
 public:
  ~TControl() override;

  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  // Position relative to the parent's client area (the screen for a form), in screen pixels.
  void SetBounds(int left, int top, int width, int height);

  bool Visible() const;
  void SetVisible(bool visible);
  bool Enabled() const;
  void SetEnabled(bool enabled);

  // The control's own font, or its parent form's while it has none of its own.
  TFont Font() const;
  void SetFont(const TFont& font);
  TColor Color() const;
  void SetColor(TColor color);

  // -1 for a control that takes no keyboard focus.
  int TabOrder() const { return tabOrder_; }
  void SetTabOrder(int tabOrder) { tabOrder_ = tabOrder; }
  bool Focused() const;
  void SetFocus();

  HWND Handle() { return this; }
  // Paints the control now, without the message loop.
  void Repaint();

  // The toolkit's widget; for the toolkit and its tests.
  QWidget* Widget() const { return widget_; }

 protected:
  // Takes ownership of widget; parent is the owner when that is a form.
  TControl(TComponent* Owner, QWidget* widget);
  // Runs handler inside the toolkit's guard (an escaping exception goes to the default display).
  void Fire(const TNotifyEvent& handler);

 private:
  QWidget* widget_;
  int tabOrder_ = -1;
  bool parentFont_ = true;
  TFont font_;
};

class TButton : public TControl {
 public:
  explicit TButton(TComponent* Owner);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // Raises OnClick as a click would, but outside the guard: an exception goes to the caller.
  void Click();

  TNotifyEvent OnClick;  // a user's click, inside the guard
};

class TLabel : public TControl {
 public:
  explicit TLabel(TComponent* Owner);
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  // When set, the label's size follows its text and font.
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);

 private:
  void FitToText();
  bool autoSize_ = true;
};

// A drop-down list: the user picks an item and cannot type; items stay in the order added.
class TComboBox : public TControl {
 public:
  explicit TComboBox(TComponent* Owner);
  ~TComboBox() override;
  TStrings* Items() const { return items_.get(); }
  // -1 when nothing is selected. Setting it from code fires no OnChange.
  int ItemIndex() const;
  void SetItemIndex(int index);
  // The text of the selected item; empty when nothing is selected.
  std::string Text() const;

  TNotifyEvent OnChange;  // a selection the user changed, inside the guard

 private:
  std::unique_ptr<TStrings> items_;
  int codeChanges_ = 0;  // > 0 while the program itself changes the selection
};

// A multi-line text box: vertical scroll bar, lines wrap at its width, the user can edit.
class TMemo : public TControl {
 public:
  explicit TMemo(TComponent* Owner);
  ~TMemo() override;
  // The lines of the text; Add appends a line at the end.
  TStrings* Lines() const { return lines_.get(); }
  std::string Text() const;

 private:
  std::unique_ptr<TStrings> lines_;
};
