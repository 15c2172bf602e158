// The user's actions on real widgets, and the modal-box answerer, for tests and the process hooks.
#include "platform/Testing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QMouseEvent>

#include "platform/Forms.h"
#include "platform/Internal.h"

namespace {

// The innermost answerer. Each answerer links to the one it shadows through previous_, like a
// stack.
ModalBoxAnswerer* currentAnswerer = nullptr;

void sendKey(QWidget* target, int qtKey) {
  QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, qtKey, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

}  // namespace

ModalBoxAnswerer::ModalBoxAnswerer(std::function<int(const ModalBox&)> answer)
    : answer_(std::move(answer)), previous_(currentAnswerer) {
  currentAnswerer = this;
  // Every box is recorded with its modal flag, then answered by answer_ or, without answer_, by
  // the box's default button.
  platform::SetBoxObserver([this](const ModalBox& box, bool modal) {
    shown_.push_back({box, modal});
    return answer_ ? answer_(box) : box.defaultButton;
  });
}

// The outer answerer's pointer is captured here, so answerers must be destroyed in the reverse
// order of their creation. Without an outer answerer, the observer is cleared.
ModalBoxAnswerer::~ModalBoxAnswerer() {
  currentAnswerer = previous_;
  if (previous_ == nullptr) {
    platform::SetBoxObserver({});
    return;
  }
  ModalBoxAnswerer* outer = previous_;
  platform::SetBoxObserver([outer](const ModalBox& box, bool modal) {
    outer->shown_.push_back({box, modal});
    return outer->answer_ ? outer->answer_(box) : box.defaultButton;
  });
}

// Both events are delivered synchronously, so the control's handlers have run by the time this
// returns.
void UserClick(TControl* control) {
  QWidget* widget = control->Widget();
  const QPointF center = QRectF(widget->rect()).center();
  const QPointF global = widget->mapToGlobal(center);
  QMouseEvent press(QEvent::MouseButtonPress, center, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, center, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(widget, &release);
}

// Works as the user does: it opens the list, moves to the item and presses Return to choose it.
// The popup is hidden only if Return did not already close it.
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
  // A focus proxy receives the keys in the widget's place.
  QWidget* target = widget->focusProxy() != nullptr ? widget->focusProxy() : widget;
  sendKey(target, qtKey);
}

void UserCloseBox(TForm* form) { form->Widget()->close(); }

int BeepCount() { return platform::Beeps(); }

int PaintCount(TControl* control) { return platform::PaintsOf(control->Widget()); }
