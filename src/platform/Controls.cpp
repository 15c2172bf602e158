#include "platform/Controls.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QPalette>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <unordered_map>

#include "platform/Forms.h"
#include "platform/Internal.h"

namespace platform {
namespace {

QWidget* parentWidgetOf(TComponent* owner) {
  auto* form = dynamic_cast<TForm*>(owner);
  return form != nullptr ? form->Widget() : nullptr;
}

int fontPixels(int height) { return ScaleFor(96, 11, ScreenDpi()).Font(height); }

}  // namespace

QColor ToQColor(TColor color) {
  if ((color & 0xFF000000u) == 0xFF000000u) {
    const QPalette palette = QApplication::palette();
    switch (color & 0xFFu) {
      case 5: return palette.color(QPalette::Base);           // window background
      case 8: return palette.color(QPalette::WindowText);     // window text
      case 15: return palette.color(QPalette::Button);        // button face
      case 18: return palette.color(QPalette::ButtonText);    // button text
      default: return palette.color(QPalette::Window);
    }
  }
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

}  // namespace platform

using platform::FromQString;
using platform::ToQString;

TControl::TControl(TComponent* Owner, QWidget* widget) : TComponent(Owner), widget_(widget) {
  QObject::connect(widget_, &QObject::destroyed, [this] { widget_ = nullptr; });
}

TControl::~TControl() {
  QWidget* widget = widget_;
  widget_ = nullptr;
  delete widget;
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const {
  return widget_->isWindow() ? widget_->frameGeometry().width() : widget_->width();
}
int TControl::Height() const {
  return widget_->isWindow() ? widget_->frameGeometry().height() : widget_->height();
}

void TControl::SetBounds(int left, int top, int width, int height) {
  if (widget_->isWindow()) {
    const QRect frame = widget_->frameGeometry();
    const QRect client = widget_->geometry();
    widget_->move(left, top);
    widget_->resize(width - (frame.width() - client.width()), height - (frame.height() - client.height()));
  } else {
    widget_->setGeometry(left, top, width, height);
  }
}

// The control's own setting, whether or not its parent shows at the moment.
bool TControl::Visible() const {
  return widget_->isWindow() ? widget_->isVisible() : widget_->isVisibleTo(widget_->parentWidget());
}
void TControl::SetVisible(bool visible) {
  widget_->setVisible(visible);
  // Qt only posts the paint of a child that appears; marked now, the next immediate repaint has it.
  if (visible) widget_->update();
}
bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool enabled) { widget_->setEnabled(enabled); }

TFont TControl::Font() const {
  if (parentFont_)
    if (const auto* form = dynamic_cast<const TForm*>(Owner()); form != nullptr && form != this) return form->Font();
  return font_;
}

void TControl::SetFont(const TFont& font) {
  font_ = font;
  parentFont_ = false;
  widget_->setFont(platform::ToQFont(font, platform::fontPixels(font.Height)));
  QPalette palette = widget_->palette();
  const QColor color = platform::ToQColor(font.Color);
  // A disabled control keeps the style's greyed text, whatever its font's colour.
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
      palette.setColor(group, role, color);
  widget_->setPalette(palette);
}

TColor TControl::Color() const {
  const QColor c = widget_->palette().color(QPalette::Window);
  return static_cast<TColor>(c.red()) | static_cast<TColor>(c.green()) << 8 |
         static_cast<TColor>(c.blue()) << 16;
}

void TControl::SetColor(TColor color) {
  QPalette palette = widget_->palette();
  palette.setColor(QPalette::Window, platform::ToQColor(color));
  widget_->setPalette(palette);
  widget_->setAutoFillBackground(true);
}

bool TControl::Focused() const { return widget_->hasFocus(); }
void TControl::SetFocus() { widget_->setFocus(Qt::OtherFocusReason); }

void TControl::Repaint() {
  if (widget_ == nullptr) return;
  // What Qt has only queued for painting (a control just shown) becomes invalid now; input and
  // every other message stay queued.
  QCoreApplication::sendPostedEvents(widget_, QEvent::UpdateLater);
  for (QWidget* child : widget_->findChildren<QWidget*>())
    QCoreApplication::sendPostedEvents(child, QEvent::UpdateLater);
  widget_->repaint();  // paints into the window's backing store and flushes it
  platform::SyncWithDisplay();
}

void TControl::Fire(const TNotifyEvent& handler) {
  if (!handler) return;
  const TNotifyEvent call = handler;  // the handler may replace itself
  RunGuarded([&] { call(this); });
}

// Buttons ---------------------------------------------------------------------------------------

TButton::TButton(TComponent* Owner) : TControl(Owner, new QPushButton(platform::parentWidgetOf(Owner))) {
  auto* button = static_cast<QPushButton*>(Widget());
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::StrongFocus);
  QObject::connect(button, &QPushButton::clicked, [this] {
    Fire(OnClick);
    // A click or key made while the handler ran (a whole run, say) was made on a window that could
    // not act on it; acted on now, it would start what the operator never saw offered.
    platform::DiscardQueuedInput();
  });
}

std::string TButton::Caption() const { return FromQString(static_cast<QPushButton*>(Widget())->text()); }
void TButton::SetCaption(const std::string& caption) {
  static_cast<QPushButton*>(Widget())->setText(ToQString(caption));
}

void TButton::Click() {
  if (OnClick) OnClick(this);
}

// Labels ----------------------------------------------------------------------------------------

TLabel::TLabel(TComponent* Owner) : TControl(Owner, new QLabel(platform::parentWidgetOf(Owner))) {
  auto* label = static_cast<QLabel*>(Widget());
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setFocusPolicy(Qt::NoFocus);
  label->setContentsMargins(0, 0, 0, 0);
  label->setMargin(0);
  label->setIndent(0);
}

std::string TLabel::Caption() const { return FromQString(static_cast<QLabel*>(Widget())->text()); }

void TLabel::SetCaption(const std::string& caption) {
  static_cast<QLabel*>(Widget())->setText(ToQString(caption));
  FitToText();
}

void TLabel::SetAutoSize(bool autoSize) {
  autoSize_ = autoSize;
  FitToText();
}

void TLabel::FitToText() {
  if (!autoSize_) return;
  auto* label = static_cast<QLabel*>(Widget());
  const QFontMetrics metrics(label->font());
  label->resize(metrics.horizontalAdvance(label->text()), metrics.height());
}

// Combo boxes -----------------------------------------------------------------------------------

namespace {

// While it lives, changes of a combo's selection are the program's, not the user's.
class CodeChange {
 public:
  explicit CodeChange(int& depth) : depth_(depth) { ++depth_; }
  ~CodeChange() { --depth_; }
  CodeChange(const CodeChange&) = delete;
  CodeChange& operator=(const CodeChange&) = delete;

 private:
  int& depth_;
};

class ComboItems : public TStrings {
 public:
  ComboItems(QComboBox* combo, int& codeChanges) : combo_(combo), codeChanges_(codeChanges) {}
  int Count() const override { return combo_->count(); }
  std::string Strings(int index) const override {
    if (index < 0 || index >= Count()) BadIndex(index);
    return FromQString(combo_->itemText(index));
  }
  int Add(const std::string& s) override {
    // QComboBox selects the first item put into an empty list; a list filled from code keeps
    // its selection as it was.
    const CodeChange byCode(codeChanges_);
    const int selected = combo_->currentIndex();
    combo_->addItem(ToQString(s));
    if (combo_->currentIndex() != selected) combo_->setCurrentIndex(selected);
    return Count() - 1;
  }
  void Clear() override {
    const CodeChange byCode(codeChanges_);
    combo_->clear();
  }

 private:
  QComboBox* combo_;
  int& codeChanges_;
};

}  // namespace

TComboBox::TComboBox(TComponent* Owner) : TControl(Owner, new QComboBox(platform::parentWidgetOf(Owner))) {
  auto* combo = static_cast<QComboBox*>(Widget());
  combo->setEditable(false);
  combo->setMaxVisibleItems(8);
  combo->setFocusPolicy(Qt::StrongFocus);
  items_ = std::make_unique<ComboItems>(combo, codeChanges_);
  // Only a selection that the user changed: picking the item already selected changes nothing,
  // and a selection made by the program fires no event.
  QObject::connect(combo, &QComboBox::currentIndexChanged, [this](int) {
    if (codeChanges_ == 0) Fire(OnChange);
  });
}

TComboBox::~TComboBox() = default;

int TComboBox::ItemIndex() const { return static_cast<QComboBox*>(Widget())->currentIndex(); }

void TComboBox::SetItemIndex(int index) {
  auto* combo = static_cast<QComboBox*>(Widget());
  const CodeChange byCode(codeChanges_);
  combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
}

std::string TComboBox::Text() const {
  auto* combo = static_cast<QComboBox*>(Widget());
  return combo->currentIndex() < 0 ? std::string() : FromQString(combo->currentText());
}

// Memos -----------------------------------------------------------------------------------------

namespace {

// The memo's lines are the paragraphs of its text. Each added line ends in a line break, so the
// text ends in an empty paragraph that is not a line of its own; a line typed by the user without
// one is still a line.
class MemoLines : public TStrings {
 public:
  explicit MemoLines(QPlainTextEdit* edit) : edit_(edit) {}
  int Count() const override {
    const QTextDocument* doc = edit_->document();
    return doc->blockCount() - (doc->lastBlock().text().isEmpty() ? 1 : 0);
  }
  std::string Strings(int index) const override {
    if (index < 0 || index >= Count()) BadIndex(index);
    return FromQString(edit_->document()->findBlockByNumber(index).text());
  }
  int Add(const std::string& s) override {
    const int index = Count();
    const bool atEmptyLastLine = edit_->document()->lastBlock().text().isEmpty();
    QTextCursor cursor(edit_->document());
    cursor.movePosition(QTextCursor::End);
    const QString line = ToQString(s);
    cursor.insertText(atEmptyLastLine ? line + QStringLiteral("\n") : QStringLiteral("\n") + line);
    // As with a typed line: the caret goes after it and the box scrolls to show it.
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();
    return index;
  }
  void Clear() override { edit_->clear(); }

 private:
  QPlainTextEdit* edit_;
};

}  // namespace

TMemo::TMemo(TComponent* Owner) : TControl(Owner, new QPlainTextEdit(platform::parentWidgetOf(Owner))) {
  auto* edit = static_cast<QPlainTextEdit*>(Widget());
  edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  edit->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  edit->setTabChangesFocus(true);  // Tab moves on to the next control
  edit->setFocusPolicy(Qt::StrongFocus);
  lines_ = std::make_unique<MemoLines>(edit);
}

TMemo::~TMemo() = default;

std::string TMemo::Text() const {
  return FromQString(static_cast<QPlainTextEdit*>(Widget())->toPlainText());
}
