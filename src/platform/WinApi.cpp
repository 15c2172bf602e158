#include "platform/WinApi.h"

#include <QApplication>

#include "platform/Internal.h"

bool MessageBeep(unsigned /*type*/) {
  QApplication::beep();  // the platform has one sound, the default one
  platform::CountBeep();
  return true;
}

bool UpdateWindow(HWND window) {
  if (window == nullptr || window->Widget() == nullptr) return false;
  window->Repaint();
  return true;
}

namespace platform {
namespace {
int beeps = 0;
}  // namespace

void CountBeep() { ++beeps; }
int Beeps() { return beeps; }

}  // namespace platform
