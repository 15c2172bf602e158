// The toolkit's own seams between its parts and Qt. Included by the toolkit's sources and its
// tests only; the program sees the Qt-free headers.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

#include "platform/Controls.h"
#include "platform/Dialogs.h"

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
// Tests only: the density ScreenDpi reports instead (0: the screen's own again). The offscreen
// platform cannot be given another density, so the layouts' scaling is tested through this.
void OverrideScreenDpi(int dpi);

// The Qt font for a toolkit font at pixelHeight (character height without internal leading).
QFont ToQFont(const TFont& font, int pixelHeight);
// The installed family a layout's family name is shown with ("ＭＳ ゴシック" -> IPAGothic ...).
QString SubstituteFamily(const QString& family);
void InstallFontSubstitutions();

// A modal box about to open: the seam's observer (the test answerer or the environment's log).
// Returns the button to press at once, or -2 to leave the box to the user.
using BoxObserver = std::function<int(const ModalBox& box, bool modal)>;
void SetBoxObserver(BoxObserver observer);
const BoxObserver& CurrentBoxObserver();

void RunUnitFinalizations();
// Paint events a widget has received (every control's widget is counted).
int PaintsOf(const QWidget* widget);
// The colour a toolkit colour shows as (system colours through the application's palette).
QColor ToQColor(TColor color);
void CountBeep();
int Beeps();

// The main loop's quit request as a posted event: dispatched in turn after what was queued
// before it, and held back while a modal box runs its own loop.
void PostQuitRequest();
void ModalLoopEntered();
void ModalLoopLeft();

// The environment's test hooks, read at Application->Initialize (documented in Forms.cpp).
void ReadTestHooks();
void AfterMainFormShown();

}  // namespace platform
