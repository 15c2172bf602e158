#include "platform/WinApi.h"

#include <QApplication>
#include <QLoggingCategory>

#include "platform/Internal.h"

namespace {
// Each sound the program makes is also a line of this category, off unless asked for
// (QT_LOGGING_RULES="mervo.sound.info=true"): on many machines a beep is heard nowhere.
Q_LOGGING_CATEGORY(lcSound, "mervo.sound", QtWarningMsg)
}  // namespace

bool MessageBeep(unsigned type) {
  QApplication::beep();  // the platform has one sound, the default one
  qCInfo(lcSound, "MessageBeep %u", type);
  return true;
}

bool UpdateWindow(HWND window) {
  if (window == nullptr || window->Widget() == nullptr) return false;
  window->Repaint();
  return true;
}
