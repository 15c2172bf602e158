// The toolkit's own seams between its parts and Qt. Included by the toolkit's sources and its
// tests only; the program sees the Qt-free headers.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Controls.h"
#include "platform/Dialogs.h"
#include "platform/Forms.h"

class QApplication;

namespace platform {

// Code page 932 <-> Unicode, through Qt's ICU converters. Bytes that are not code page 932 show as
// U+FFFD; characters that code page 932 cannot hold become "?".
bool TextConversionAvailable();
QString ToQString(std::string_view cp932);
std::string FromQString(const QString& text);

// a * b / c rounded to the nearest, halves away from zero (the screen arithmetic of layouts).
int MulDiv(int a, int b, int c);

// Scaling of a layout drawn at designDpi with the window font designTextHeight pixels high, shown
// on a screen of screenDpi: fonts scale by the densities; positions and sizes by the window font's
// resulting text height over designTextHeight.
struct LayoutScale {
  int screenDpi = 96;
  int designDpi = 96;
  int textHeight = 11;        // the window font's text height on this screen
  int designTextHeight = 11;
  int Font(int height) const { return MulDiv(height, screenDpi, designDpi); }
  int Length(int pixels) const { return MulDiv(pixels, textHeight, designTextHeight); }
};
LayoutScale ScaleFor(int designDpi, int designTextHeight, int screenDpi);
// The logical density of the primary screen.
int ScreenDpi();

// The Qt font for a toolkit font at pixelHeight (character height without internal leading).
QFont ToQFont(const TFont& font, int pixelHeight);
// The installed family a layout's family name is shown with ("ＭＳ ゴシック" -> IPAGothic ...).
QString SubstituteFamily(const QString& family);
void InstallFontSubstitutions();

void RunUnitFinalizations();
// The colour a toolkit colour shows as (system colours through the application's palette).
QColor ToQColor(TColor color);

// A loop that dispatches messages inside a handler (a modal box, the message pump, the discarding
// of stale input) while it lives. A quit request taken inside one only marks the application as
// ending; the main loop ends once it takes the request itself.
class NestedLoop {
 public:
  NestedLoop();
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;
};
// The main loop's quit request as a posted event: dispatched in turn after what was queued before it.
void PostQuitRequest();

// Sends what is still buffered for the display server and waits until the server has handled it,
// so that what was painted is on the screen. Dispatches nothing.
void SyncWithDisplay();
// Throws away the mouse and key input that has reached the program and not been dispatched yet;
// the other messages waiting are dispatched.
void DiscardQueuedInput();

// The toolkit while a program runs on it: Qt's application (which is given no command-line
// options), the application object, the screen.
class Toolkit {
 public:
  explicit Toolkit(char* program);
  ~Toolkit();
  Toolkit(const Toolkit&) = delete;
  Toolkit& operator=(const Toolkit&) = delete;
  const std::string& ProgramFile() const { return program_; }

 private:
  int argc_ = 1;
  char* argv_[2];
  std::unique_ptr<QApplication> qt_;
  std::string program_;
  std::unique_ptr<TApplication> application_;
  std::unique_ptr<TScreen> screen_;
};
// Without the code-page-932 converter every text would show garbled: false after saying so.
bool TextConversionOrExplain();

}  // namespace platform
