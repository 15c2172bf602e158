// Shows the toolkit's test form on whatever screen the platform gives (the tests give the offscreen
// platform a configured screen) and prints where and how large it came out:
//   frame <x> <y> <width> <height>
//   client <width> <height>
//   okButton <x> <y> <width> <height>
//   font <window font pixels> <OkBtn font pixels>
#include <QApplication>
#include <QWidget>
#include <QWindow>

#include <cstdio>

#include "Support.h"
#include "platform/testing/Testing.h"

int main(int argc, char** argv) {
  TestToolkit toolkit(argc, argv);
  TTestForm* form = nullptr;
  Application->CreateForm(form);
  form->Show();
  QWindow* window = form->Widget()->windowHandle();
  for (int round = 0; window != nullptr && !window->isExposed() && round < 100; ++round)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  Application->ProcessMessages();
  const QRect frame = form->Widget()->frameGeometry();
  const QRect ok = form->OkBtn->Widget()->geometry();
  std::printf("frame %d %d %d %d\n", frame.x(), frame.y(), frame.width(), frame.height());
  std::printf("client %d %d\n", form->ClientWidth(), form->ClientHeight());
  std::printf("okButton %d %d %d %d\n", ok.x(), ok.y(), ok.width(), ok.height());
  std::printf("font %d %d\n", form->Widget()->font().pixelSize(), form->OkBtn->Widget()->font().pixelSize());
  Application->DestroyForms();
  return 0;
}
