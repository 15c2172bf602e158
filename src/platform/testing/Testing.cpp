// The toolkit for test programs, the user's actions on real widgets, modal boxes answered as they
// open, and the counts of paints and beeps. None of it is in the program.
#include "platform/testing/Testing.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

#include "platform/DBTables.h"
#include "platform/Forms.h"
#include "platform/Internal.h"

namespace {

// Icons with no match in BoxIcon are reported as None.
BoxIcon iconOf(const QMessageBox& dialog) {
  switch (dialog.icon()) {
    case QMessageBox::Critical: return BoxIcon::Error;
    case QMessageBox::Warning: return BoxIcon::Warning;
    case QMessageBox::Information: return BoxIcon::Information;
    case QMessageBox::Question: return BoxIcon::Question;
    case QMessageBox::NoIcon: break;
  }
  return BoxIcon::None;
}

// The box as the user sees it.
ModalBox describe(const QMessageBox& dialog) {
  ModalBox box;
  box.text = platform::FromQString(dialog.text());
  box.caption = platform::FromQString(dialog.windowTitle());
  box.icon = iconOf(dialog);
  const QList<QAbstractButton*> buttons = dialog.buttons();
  for (qsizetype i = 0; i < buttons.size(); ++i) {
    box.buttons.push_back(platform::FromQString(buttons[i]->text()));
    // The default index is set only when the dialog has a default button. The cancel index is set
    // only when there are two or more buttons, so a one-button box keeps its initial cancelButton.
    if (buttons[i] == static_cast<QAbstractButton*>(dialog.defaultButton())) box.defaultButton = static_cast<int>(i);
    if (buttons[i] == dialog.escapeButton() && buttons.size() > 1) box.cancelButton = static_cast<int>(i);
  }
  return box;
}

// Sees every message box that is shown and, once its own loop runs, lets the observer answer it.
class BoxWatcher : public QObject {
 public:
  std::function<int(const ShownBox&)> observer;

  // The answer is queued so that it runs inside the dialog's own modal loop; answering while Show
  // is delivered would come before that loop starts.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && observer)
      if (auto* dialog = qobject_cast<QMessageBox*>(watched))
        QMetaObject::invokeMethod(dialog, [this, dialog] { Answer(dialog); }, Qt::QueuedConnection);
    return false;
  }

 private:
  // An index in range clicks that button. -1 closes the box through its escape button or, without
  // one, rejects it. Any other value, such as -2, leaves the box open for the user.
  void Answer(QMessageBox* dialog) {
    if (!observer) return;
    const std::function<int(const ShownBox&)> observe = observer;  // it may be replaced meanwhile
    ShownBox shown{describe(*dialog), QApplication::activeModalWidget() == dialog};
    const int press = observe(shown);
    const QList<QAbstractButton*> buttons = dialog->buttons();
    if (press >= 0 && press < buttons.size())
      buttons[press]->click();
    else if (press == -1 && dialog->escapeButton() != nullptr)
      dialog->close();  // as the close box does: presses the escape button
    else if (press == -1)
      dialog->done(QDialog::Rejected);
  }
};

// Created on first use and installed on qApp, so it must first be called after the QApplication
// exists.
BoxWatcher& boxWatcher() {
  static BoxWatcher* watcher = [] {
    auto* w = new BoxWatcher;  // lives as long as the program
    qApp->installEventFilter(w);
    return w;
  }();
  return *watcher;
}

ModalBoxAnswerer* currentAnswerer = nullptr;

// Paint events per widget.
class PaintCounter : public QObject {
 public:
  // Entries are erased when their object is destroyed, so a new widget at the same address starts
  // again at 0.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    const auto [entry, added] = counts_.try_emplace(watched, 0);
    if (added) connect(watched, &QObject::destroyed, this, [this](QObject* gone) { counts_.erase(gone); });
    ++entry->second;
    return false;
  }
  int Of(const QObject* widget) const {
    const auto found = counts_.find(widget);
    return found == counts_.end() ? 0 : found->second;
  }

 private:
  std::unordered_map<const QObject*, int> counts_;
};

PaintCounter* paintCounter = nullptr;

// MessageBeep logs each sound under this category; the count is of those lines.
constexpr char kSoundCategory[] = "mervo.sound";
int beeps = 0;
QtMessageHandler previousHandler = nullptr;

// Lines of the sound category are counted and swallowed; all other lines go to the earlier handler
// or, without one, to stderr.
void countBeeps(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (context.category != nullptr && std::strcmp(context.category, kSoundCategory) == 0) {
    ++beeps;
    return;
  }
  if (previousHandler != nullptr)
    previousHandler(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

std::unique_ptr<platform::Toolkit> testToolkit;

void sendKey(QWidget* target, int qtKey) {
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

}  // namespace

// setenv with overwrite 0 keeps a QT_QPA_PLATFORM the caller has set. The toolkit comes first
// because the counters need qApp. The filter rule enables MessageBeep's info lines so that
// countBeeps receives them.
TestToolkit::TestToolkit(int& argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless the caller chose a platform
  char fallback[] = "test";
  testToolkit = std::make_unique<platform::Toolkit>(argc > 0 && argv != nullptr ? argv[0] : fallback);
  if (!platform::TextConversionOrExplain()) std::exit(1);
  paintCounter = new PaintCounter;
  qApp->installEventFilter(paintCounter);
  QLoggingCategory::setFilterRules(QStringLiteral("mervo.sound.info=true"));
  previousHandler = qInstallMessageHandler(countBeeps);
}

// The earlier message handler is restored before Qt goes away, and the database engine is stopped
// after the toolkit is destroyed.
TestToolkit::~TestToolkit() {
  qInstallMessageHandler(previousHandler);
  testToolkit.reset();
  StopDatabaseEngine();
}

void ObserveModalBoxes(std::function<int(const ShownBox&)> observer) { boxWatcher().observer = std::move(observer); }

ModalBoxAnswerer::ModalBoxAnswerer(std::function<int(const ModalBox&)> answer)
    : answer_(std::move(answer)), previous_(currentAnswerer) {
  currentAnswerer = this;
  // The observer reads currentAnswerer at call time, so an inner answerer takes over at once and
  // the outer one resumes when the inner one is destroyed.
  ObserveModalBoxes([](const ShownBox& shown) { return currentAnswerer->Answer(shown); });
}

ModalBoxAnswerer::~ModalBoxAnswerer() {
  currentAnswerer = previous_;
  if (currentAnswerer == nullptr) ObserveModalBoxes({});
}

int ModalBoxAnswerer::Answer(const ShownBox& shown) {
  shown_.push_back(shown);
  return answer_ ? answer_(shown.box) : shown.box.defaultButton;
}

void UserClick(TControl* control) {
  QWidget* widget = control->Widget();
  const QPointF center = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(center);
  QMouseEvent press(QEvent::MouseButtonPress, center, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, center, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Returns before any handler runs: the event loop delivers the events later, for example inside a
// modal box's loop.
void UserClickQueued(TControl* control) {
  QWidget* widget = control->Widget();
  const QPointF center = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(center);
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonPress, center, global, Qt::LeftButton,
                                                      Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(widget, new QMouseEvent(QEvent::MouseButtonRelease, center, global, Qt::LeftButton,
                                                      Qt::NoButton, Qt::NoModifier));
}

void UserActionQueued(std::function<void()> action) {
  QMetaObject::invokeMethod(qApp, std::move(action), Qt::QueuedConnection);
}

void UserSelect(TComboBox* combo, int index) {
  auto* widget = static_cast<QComboBox*>(combo->Widget());
  if (!widget->isEnabled()) return;  // a disabled list does not open
  widget->showPopup();
  QAbstractItemView* view = widget->view();
  view->setCurrentIndex(widget->model()->index(index, widget->modelColumn(), widget->rootModelIndex()));
  sendKey(view, Qt::Key_Return);
  if (view->isVisible()) widget->hidePopup();
}

void UserKey(TControl* control, int qtKey) {
  QWidget* widget = control->Widget();
  QWidget* target = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
  sendKey(target, qtKey);
}

void UserCloseBox(TForm* form) { form->Widget()->close(); }

int BeepCount() { return beeps; }

// 0 before a TestToolkit has installed the counter.
int PaintCount(TControl* control) { return paintCounter != nullptr ? paintCounter->Of(control->Widget()) : 0; }
