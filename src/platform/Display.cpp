// What the toolkit asks of the display server beyond Qt's own painting and dispatching.
#include <QEvent>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/Internal.h"

namespace platform {
namespace {

bool isUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
      return true;
    default:
      return false;
  }
}

// Swallows every input event while it is installed.
class InputSink : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override { return isUserInput(event->type()); }
};

}  // namespace

void SyncWithDisplay() {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;  // no display server to wait for
  xcb_connection_t* connection = x11->connection();
  xcb_flush(connection);
  // A request with a reply: once it is there, the server has handled every request before it.
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void DiscardQueuedInput() {
  if (qGuiApp == nullptr) return;
  InputSink sink;
  qGuiApp->installEventFilter(&sink);
  const NestedLoop drain;
  // sync: what is queued, then what the server still had for the program, which a reader thread
  // hands over a moment after the round trip; the second pass takes that too.
  for (int pass = 0; pass < 2; ++pass) QGuiApplication::sync();
  qGuiApp->removeEventFilter(&sink);
}

}  // namespace platform
