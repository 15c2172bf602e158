// The hooks of a program's test build: the whole program as a process, driven and watched from
// its environment. Linked only into test builds; the program as shipped reads none of these.
//
//   MERVO_MODAL_BOX_LOG=<file>      every modal box is appended to the file, UTF-8, one record per
//                                   box: "[box]" then lines "caption=", "icon=", "buttons=" (joined
//                                   by "|"), "text=" (line breaks as "\n").
//   MERVO_MODAL_BOX_ANSWER=default  every modal box is answered at once with its default button.
//   MERVO_TEST_STEPS=<steps>        once the main form is shown, these steps, comma-separated, one
//                                   after the other: a control's name (a mouse click on that control
//                                   of the main form), "close" (the main form's close box),
//                                   "ready:<file>" (writes the file once the window is painted and
//                                   on the display), "state:<file>" (the main form's state, below).
//   MERVO_TEST_FINAL_STATE=<file>   the main form's state as the program ends, before it is freed:
//                                   "caption=" then, per control, "<name>.enabled=", ".visible=",
//                                   ".text=" (a memo's lines joined by "\n"), UTF-8.
#include <QApplication>
#include <QFile>
#include <QWindow>

#include <cstdio>

#include "platform/Forms.h"
#include "platform/Internal.h"
#include "platform/testing/Testing.h"

namespace {

struct Hooks {
  QString boxLog;
  bool answerBoxes = false;
  QStringList steps;
  QString finalState;
  bool stepsStarted = false;
};

Hooks& hooks() {
  static Hooks current;
  return current;
}

QString environment(const char* name) { return QString::fromLocal8Bit(qgetenv(name)); }

const char* iconName(BoxIcon icon) {
  switch (icon) {
    case BoxIcon::Error: return "error";
    case BoxIcon::Warning: return "warning";
    case BoxIcon::Information: return "information";
    case BoxIcon::Question: return "question";
    case BoxIcon::None: break;
  }
  return "none";
}

QString escaped(QString text) { return text.replace(u'\n', QStringLiteral("\\n")); }

void append(const QString& file, const QString& text) {
  QFile out(file);
  if (out.open(QIODevice::Append | QIODevice::Text)) out.write(text.toUtf8());
}

void logBox(const ModalBox& box) {
  QStringList buttons;
  for (const std::string& b : box.buttons) buttons << platform::ToQString(b);
  append(hooks().boxLog, QStringLiteral("[box]\ncaption=") + platform::ToQString(box.caption) +
                             QStringLiteral("\nicon=") + QString::fromLatin1(iconName(box.icon)) +
                             QStringLiteral("\nbuttons=") + buttons.join(u'|') + QStringLiteral("\ntext=") +
                             escaped(platform::ToQString(box.text)) + QStringLiteral("\n"));
}

QString textOf(TControl* control) {
  if (auto* button = dynamic_cast<TButton*>(control)) return platform::ToQString(button->Caption());
  if (auto* label = dynamic_cast<TLabel*>(control)) return platform::ToQString(label->Caption());
  if (auto* combo = dynamic_cast<TComboBox*>(control)) return platform::ToQString(combo->Text());
  if (auto* memo = dynamic_cast<TMemo*>(control)) {
    QStringList lines;
    for (int i = 0; i < memo->Lines()->Count(); ++i) lines << platform::ToQString(memo->Lines()->Strings(i));
    return lines.join(u'\n');
  }
  return {};
}

void writeState(TForm* form, const QString& file) {
  QFile::remove(file);
  QString state = QStringLiteral("caption=") + platform::ToQString(form->Caption()) + u'\n';
  for (int i = 0; i < form->ComponentCount(); ++i) {
    auto* control = dynamic_cast<TControl*>(form->Components(i));
    if (control == nullptr) continue;
    const QString name = platform::ToQString(control->Name());
    state += name + QStringLiteral(".enabled=") + (control->Enabled() ? u'1' : u'0') + u'\n';
    state += name + QStringLiteral(".visible=") + (control->Visible() ? u'1' : u'0') + u'\n';
    state += name + QStringLiteral(".text=") + escaped(textOf(control)) + u'\n';
  }
  append(file, state);
}

// Once the window is on the display and painted, the file says so.
void writeReady(TForm* form, const QString& file) {
  QWindow* window = form->Widget()->windowHandle();
  for (int round = 0; window != nullptr && !window->isExposed() && round < 1000; ++round)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  form->Repaint();
  append(file, QStringLiteral("ready\n"));
}

// One step, then the next once this one has returned (a click may run a modal box meanwhile).
void runStep(qsizetype index) {
  TForm* form = Application != nullptr ? Application->MainForm() : nullptr;
  if (form == nullptr || index >= hooks().steps.size()) return;
  const QString step = hooks().steps.at(index).trimmed();
  if (step.startsWith(u"ready:")) {
    writeReady(form, step.mid(6));
  } else if (step.startsWith(u"state:")) {
    writeState(form, step.mid(6));
  } else if (step == u"close") {
    UserCloseBox(form);
  } else if (auto* control = dynamic_cast<TControl*>(form->FindComponent(platform::FromQString(step)))) {
    UserClick(control);
  } else {
    std::fprintf(stderr, "MERVO_TEST_STEPS: the main form has no control %s\n", step.toLocal8Bit().constData());
  }
  QMetaObject::invokeMethod(qApp, [index] { runStep(index + 1); }, Qt::QueuedConnection);
}

// Starts the steps when the main form is first shown, and writes the final state when it is hidden
// as the program ends.
class MainFormWatcher : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    TForm* form = Application != nullptr ? Application->MainForm() : nullptr;
    if (form == nullptr || watched != form->Widget()) return false;
    if (event->type() == QEvent::Show && !hooks().stepsStarted) {
      hooks().stepsStarted = true;
      if (!hooks().steps.isEmpty()) QMetaObject::invokeMethod(qApp, [] { runStep(0); }, Qt::QueuedConnection);
    } else if (event->type() == QEvent::Hide && Application->Terminated() && !hooks().finalState.isEmpty()) {
      writeState(form, hooks().finalState);
    }
    return false;
  }
};

void startHooks() {
  Hooks& h = hooks();
  h.boxLog = environment("MERVO_MODAL_BOX_LOG");
  h.answerBoxes = environment("MERVO_MODAL_BOX_ANSWER") == u"default";
  h.steps = environment("MERVO_TEST_STEPS").split(u',', Qt::SkipEmptyParts);
  h.finalState = environment("MERVO_TEST_FINAL_STATE");
  qApp->installEventFilter(new MainFormWatcher);  // lives as long as the program
  if (h.boxLog.isEmpty() && !h.answerBoxes) return;
  ObserveModalBoxes([](const ShownBox& shown) {
    if (!hooks().boxLog.isEmpty()) logBox(shown.box);
    return hooks().answerBoxes ? shown.box.defaultButton : -2;
  });
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startHooks)
