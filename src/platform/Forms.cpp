// Forms and how their stored layout becomes components.
#include "platform/Forms.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QCloseEvent>
#include <QComboBox>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <map>

#include "platform/DBTables.h"
#include "platform/Exceptions.h"
#include "platform/Internal.h"
#include "platform/Layout.h"

namespace platform {
namespace {

// The form's window: every close request (close box, system menu, the system's close key) becomes
// the form's Close, which is always granted.
class FormWidget : public QWidget {
 public:
  // The window is made without a parent, so it is a top-level window, and it keeps a pointer back
  // to the form it was made for.
  explicit FormWidget(TForm* form) : QWidget(nullptr, Qt::Window), form_(form) {}

 protected:
  // Qt never closes this window by itself, because the event is ignored. The form's Close decides
  // instead: it hides the form, or ends the application for the main form. RunGuarded shows any
  // exception from Close, so none escapes into Qt's event dispatch.
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // Close decides whether the window goes
    TForm* form = form_;
    RunGuarded([form] { form->Close(); });
  }

 private:
  // This is the form this window belongs to, set once in the constructor.
  TForm* form_;
};

// The stored place is the frame's corner. A frame that would stand partly off the screen there (a
// small screen, a large scale) is moved, its size kept, so that all of it shows; one larger than the
// screen shows its top-left corner.
void keepOnScreen(QWidget* window) {
  // The frame geometry includes the window decorations, so the check below covers the whole
  // visible window.
  const QRect frame = window->frameGeometry();
  // The screen is found from the frame's centre, then from its top-left corner, then it falls back
  // to the primary screen. With no screen at all, the window stays where it is.
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (screen == nullptr) screen = QGuiApplication::screenAt(frame.topLeft());
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QRect area = screen->availableGeometry();
  // A frame that already lies wholly inside the available area is never moved.
  if (area.contains(frame)) return;
  // The fit puts each axis as far right as needed and then no further left than the start. For
  // example, at=1800, length=400, area 0..1920 gives min(1800,1520)=1520, then max(0,1520)=1520. A
  // length of 2000 gives min(1800,-80)=-80, then max(0,-80)=0, so the top-left corner shows.
  const auto fit = [](int at, int length, int first, int end) { return std::max(first, std::min(at, end - length)); };
  window->move(fit(frame.x(), frame.width(), area.left(), area.left() + area.width()),
               fit(frame.y(), frame.height(), area.top(), area.top() + area.height()));
}

// A font's point size at the layout's 96 dpi as a character height in pixels.
int heightOfPoints(int points) { return MulDiv(points, 96, 72); }

}  // namespace
}  // namespace platform

using platform::Layout;
using platform::LayoutNode;
using platform::LayoutProperty;
using platform::LayoutScale;
using platform::LayoutValue;

// Holds the form's window, the handlers its layout may name, and the layout's source name for
// error messages.
struct TForm::Impl {
  QWidget* widget = nullptr;
  // Filled from the constructor's table. When a name appears twice, the later entry replaces the
  // earlier one.
  std::map<std::string, Handler> handlers;
  // Set at the start of Build, so every Fail after that names the layout.
  QString source;

  // The message reads "<source>:<line>: <what>", converted to code page 932 before it is thrown.
  [[noreturn]] void Fail(qint64 line, const QString& what) const {
    throw EReadError(platform::FromQString(source + ":" + QString::number(line) + ": " + what));
  }
  // The message looks like "property font must be a <font>". The kind must match exactly; no
  // conversion is tried.
  void Expect(const LayoutProperty& p, LayoutValue::Kind kind, const char* kindName) const {
    if (p.value.kind != kind) Fail(p.line, "property " + p.name + " must be a <" + kindName + ">");
  }
  // The handler a layout's event property names.
  TNotifyEvent Bind(TForm* form, const LayoutProperty& p) const {
    Expect(p, LayoutValue::Kind::String, "string");
    const auto found = handlers.find(platform::FromQString(p.value.text));
    if (found == handlers.end()) Fail(p.line, "no handler " + p.value.text + " for " + p.name);
    Handler handler = found->second;
    // The handler is copied into the event, so later changes to the table do not reach it.
    return [form, handler](TObject* sender) { handler(*form, sender); };
  }
  // A literal colour is packed with red in the low byte, then green, then blue. For example,
  // rgb(255,128,0) becomes 0x0080FF. Any other value must be one of the five names below; the
  // lookup is case-sensitive.
  TColor Color(const LayoutProperty& p) const {
    if (p.value.kind == LayoutValue::Kind::Color)
      return static_cast<TColor>(p.value.color.red()) | static_cast<TColor>(p.value.color.green()) << 8 |
             static_cast<TColor>(p.value.color.blue()) << 16;
    Expect(p, LayoutValue::Kind::String, "string");
    static const std::map<QString, TColor> kNamed = {{"ButtonFace", kButtonFace}, {"WindowText", kWindowText},
                                                     {"Red", kRed}, {"Black", kBlack}, {"White", kWhite}};
    const auto found = kNamed.find(p.value.text);
    if (found == kNamed.end()) Fail(p.line, "unknown colour " + p.value.text);
    return found->second;
  }
};

namespace {

// Settings every control reads; false when the property is not one of them.
bool applyCommon(const TForm::Impl& impl, TControl* control, const LayoutProperty& p, const LayoutScale& scale) {
  using Kind = LayoutValue::Kind;
  // Positions and sizes go through the layout scale. With designTextHeight 11 and textHeight 14,
  // an x of 22 becomes MulDiv(22,14,11)=28.
  if (p.name == u"geometry") {
    impl.Expect(p, Kind::Rect, "rect");
    const QRect r = p.value.rect;
    control->SetBounds(scale.Length(r.x()), scale.Length(r.y()), scale.Length(r.width()), scale.Length(r.height()));
  } else if (p.name == u"font") {
    impl.Expect(p, Kind::Font, "font");
    // The font starts from the control's current font, so a family or size left out of the layout
    // stays as it was.
    TFont font = control->Font();
    if (!p.value.font.family.isEmpty()) font.Name = platform::FromQString(p.value.font.family);
    // A size of 0 or less keeps the current height. A 9-point font becomes MulDiv(9,96,72)=12
    // pixels.
    if (p.value.font.pointSize > 0) font.Height = platform::heightOfPoints(p.value.font.pointSize);
    // Bold is always assigned from the stored font, so a font property without bold clears it.
    font.Bold = p.value.font.bold;
    control->SetFont(font);
  } else if (p.name == u"FontColor") {
    // Only the colour changes. It may be a literal colour or one of the named ones.
    TFont font = control->Font();
    font.Color = impl.Color(p);
    control->SetFont(font);
  } else if (p.name == u"Color") {
    control->SetColor(impl.Color(p));
  } else if (p.name == u"visible") {
    impl.Expect(p, Kind::Bool, "bool");
    control->SetVisible(p.value.boolean);
  } else if (p.name == u"enabled") {
    impl.Expect(p, Kind::Bool, "bool");
    control->SetEnabled(p.value.boolean);
  } else {
    // Returning false lets the caller try the settings of its own kind before reporting an unknown
    // one.
    return false;
  }
  return true;
}

// Fail does not return, so each path either returns a policy or throws.
Qt::ScrollBarPolicy scrollBarPolicy(const TForm::Impl& impl, const LayoutProperty& p) {
  impl.Expect(p, LayoutValue::Kind::Enum, "enum");
  if (p.value.text == u"Qt::ScrollBarAlwaysOn") return Qt::ScrollBarAlwaysOn;
  if (p.value.text == u"Qt::ScrollBarAlwaysOff") return Qt::ScrollBarAlwaysOff;
  if (p.value.text == u"Qt::ScrollBarAsNeeded") return Qt::ScrollBarAsNeeded;
  impl.Fail(p.line, "unknown scroll bar policy " + p.value.text);
}

}  // namespace

// The window is created in the base class before Impl, and Build then reads the layout into both.
TForm::TForm(TComponent* Owner, const std::string& layoutName, HandlerTable handlers)
    : TControl(Owner, new platform::FormWidget(this)), impl_(std::make_unique<Impl>()) {
  impl_->widget = Widget();
  // Handlers go into the map one by one. A duplicate name keeps the last handler.
  for (auto& [name, handler] : handlers) impl_->handlers[name] = std::move(handler);
  // The destructor does not run for a constructor that throws. The components made so far are
  // therefore freed here, before the base class destroys the window.
  try {
    // The layout is read from the Qt resource path ":/layouts/<layoutName>.ui".
    Build(platform::ReadLayout(QStringLiteral(":/layouts/") + platform::ToQString(layoutName) +
                               QStringLiteral(".ui")));
  } catch (...) {
    DestroyComponents();  // while the window still exists
    throw;
  }
}

TForm::~TForm() {
  // The application drops its main-form pointer when it points here, so it never dangles.
  if (Application != nullptr) Application->FormGone(this);
  DestroyComponents();  // the controls' widgets go before the window that holds them
}

// The form's properties are read in two passes. The first finds the design density and text height
// for the scale, because geometry may come before them in the file.
void TForm::Build(const Layout& layout) {
  using Kind = LayoutValue::Kind;
  const Impl& impl = *impl_;
  impl_->source = layout.source;
  const LayoutNode& root = layout.root;
  if (root.className != u"QWidget") impl.Fail(root.line, "a form is a QWidget, not " + root.className);
  SetName(platform::FromQString(root.name));

  // These defaults hold when the layout does not state its design values.
  int designDpi = 96, designTextHeight = 11;
  for (const LayoutProperty& p : root.properties) {
    if (p.name == u"DesignDpi" || p.name == u"DesignTextHeight") {
      impl.Expect(p, Kind::Number, "number");
      (p.name == u"DesignDpi" ? designDpi : designTextHeight) = p.value.number;
    }
  }
  const LayoutScale scale = platform::ScaleFor(designDpi, designTextHeight, platform::ScreenDpi());

  QWidget* window = impl_->widget;
  bool fixedFrame = false;
  // With no BorderIcons property, all three icons are shown.
  QStringList borderIcons = {"SystemMenu", "Minimize", "Maximize"};
  // Without a geometry property, the client size is the window's current size, which a fixed frame
  // then keeps.
  QSize client = window->size();
  for (const LayoutProperty& p : root.properties) {
    if (p.name == u"DesignDpi" || p.name == u"DesignTextHeight") continue;
    if (p.name == u"geometry") {
      impl.Expect(p, Kind::Rect, "rect");
      // The corner is a screen position, so it is not scaled; only the size is.
      window->move(p.value.rect.topLeft());  // the outer frame's corner, not scaled
      client = QSize(scale.Length(p.value.rect.width()), scale.Length(p.value.rect.height()));
      window->resize(client);
    } else if (p.name == u"windowTitle") {
      impl.Expect(p, Kind::String, "string");
      window->setWindowTitle(p.value.text);
    } else if (p.name == u"windowIcon") {
      impl.Expect(p, Kind::IconSet, "iconset");
      window->setWindowIcon(QIcon(p.value.text));
    } else if (p.name == u"BorderStyle") {
      impl.Expect(p, Kind::String, "string");
      if (p.value.text != u"FixedSingle" && p.value.text != u"Sizeable")
        impl.Fail(p.line, "unknown border style " + p.value.text);
      fixedFrame = p.value.text == u"FixedSingle";
    } else if (p.name == u"BorderIcons") {
      impl.Expect(p, Kind::Set, "set");
      // For example, "SystemMenu | Minimize" becomes ["SystemMenu", "Minimize"]. Empty parts are
      // skipped and blanks are trimmed.
      borderIcons = p.value.text.split('|', Qt::SkipEmptyParts);
      for (QString& icon : borderIcons) icon = icon.trimmed();
    } else if (p.name == u"OnCreate") {
      OnCreate = impl.Bind(this, p);
    } else if (p.name == u"OnDestroy") {
      OnDestroy = impl.Bind(this, p);
    } else if (!applyCommon(impl, this, p, scale)) {
      impl.Fail(p.line, "the form has no setting " + p.name);
    }
  }
  // CustomizeWindowHint makes only the buttons added below appear.
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (borderIcons.contains("SystemMenu")) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (borderIcons.contains("Minimize")) flags |= Qt::WindowMinimizeButtonHint;
  // A fixed frame never gets a maximize button, even when the layout asks for one.
  if (borderIcons.contains("Maximize") && !fixedFrame) flags |= Qt::WindowMaximizeButtonHint;
  // The position is saved before the flags change and set again after, so the stored corner
  // survives the change.
  const QPoint place = window->pos();
  window->setWindowFlags(flags);
  window->move(place);
  // Minimum and maximum sizes are both set to the client size, so the user cannot resize the
  // window.
  if (fixedFrame) window->setFixedSize(client);

  // Components are built in the file's order, which is the order FindComponent and Show's search
  // see them in.
  for (const LayoutNode& node : root.children) BuildComponent(node, scale);

  int order = 0;
  TControl* previous = nullptr;
  for (const QString& name : layout.tabStops) {
    auto* control = dynamic_cast<TControl*>(FindComponent(platform::FromQString(name)));
    if (control == nullptr) impl.Fail(0, "tab stop " + name + " is not a control of the form");
    control->SetTabOrder(order++);
    if (previous != nullptr) QWidget::setTabOrder(previous->Widget(), control->Widget());
    previous = control;
  }
}

void TForm::BuildComponent(const LayoutNode& node, const LayoutScale& scale) {
  using Kind = LayoutValue::Kind;
  const Impl& impl = *impl_;
  // Components cannot be nested. The first child is reported with its own line.
  if (!node.children.empty()) impl.Fail(node.children.front().line, node.name + " cannot hold other components");
  const QString& kind = node.className;
  TComponent* component = nullptr;
  // Each branch either makes a component or fails, so component is never null below.
  if (kind == u"QLabel") component = new TLabel(this);
  else if (kind == u"QPushButton") component = new TButton(this);
  else if (kind == u"QComboBox") component = new TComboBox(this);
  else if (kind == u"QPlainTextEdit") component = new TMemo(this);
  else if (kind == u"TSession") component = new TSession(this);
  else if (kind == u"TDatabase") component = new TDatabase(this);
  else impl.Fail(node.line, "no component of kind " + kind);
  component->SetName(platform::FromQString(node.name));
  // Only a combo box may have items.
  if (!node.items.isEmpty() && kind != u"QComboBox") impl.Fail(node.line, node.name + " holds no items");

  // This is null for a component that is not a TControl, which then gets only its own kind's
  // settings.
  auto* control = dynamic_cast<TControl*>(component);
  // AutoSize is applied once all properties are read, so its place in the file does not matter.
  bool autoSize = true;
  for (const LayoutProperty& p : node.properties) {
    const auto unknown = [&] { impl.Fail(p.line, node.name + " (" + kind + ") has no setting " + p.name); };
    // Common settings are tried first, so they never reach the kind-specific branches.
    if (control != nullptr && applyCommon(impl, control, p, scale)) continue;
    if (auto* button = dynamic_cast<TButton*>(component)) {
      auto* widget = static_cast<QPushButton*>(button->Widget());
      if (p.name == u"text") {
        impl.Expect(p, Kind::String, "string");
        widget->setText(p.value.text);
      } else if (p.name == u"default" || p.name == u"autoDefault") {
        impl.Expect(p, Kind::Bool, "bool");
        p.name == u"default" ? widget->setDefault(p.value.boolean) : widget->setAutoDefault(p.value.boolean);
      } else if (p.name == u"OnClick") {
        button->OnClick = impl.Bind(this, p);
      } else {
        unknown();
      }
    } else if (auto* label = dynamic_cast<TLabel*>(component)) {
      if (p.name == u"text") {
        impl.Expect(p, Kind::String, "string");
        label->SetCaption(platform::FromQString(p.value.text));
      } else if (p.name == u"AutoSize") {
        impl.Expect(p, Kind::Bool, "bool");
        autoSize = p.value.boolean;
      } else {
        unknown();
      }
    } else if (auto* combo = dynamic_cast<TComboBox*>(component)) {
      if (p.name == u"editable") {
        impl.Expect(p, Kind::Bool, "bool");
        // Only editable=false is accepted, and it changes nothing.
        if (p.value.boolean) impl.Fail(p.line, node.name + ": a drop-down list takes no typing");
      } else if (p.name == u"OnChange") {
        combo->OnChange = impl.Bind(this, p);
      } else {
        unknown();
      }
    } else if (auto* memo = dynamic_cast<TMemo*>(component)) {
      auto* widget = static_cast<QPlainTextEdit*>(memo->Widget());
      if (p.name == u"plainText") {
        impl.Expect(p, Kind::String, "string");
        widget->setPlainText(p.value.text);
      } else if (p.name == u"verticalScrollBarPolicy") {
        widget->setVerticalScrollBarPolicy(scrollBarPolicy(impl, p));
      } else if (p.name == u"horizontalScrollBarPolicy") {
        widget->setHorizontalScrollBarPolicy(scrollBarPolicy(impl, p));
      } else if (p.name == u"lineWrapMode") {
        impl.Expect(p, Kind::Enum, "enum");
        if (p.value.text == u"QPlainTextEdit::WidgetWidth") widget->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        else if (p.value.text == u"QPlainTextEdit::NoWrap") widget->setLineWrapMode(QPlainTextEdit::NoWrap);
        else impl.Fail(p.line, "unknown line wrap mode " + p.value.text);
      } else if (p.name == u"readOnly") {
        impl.Expect(p, Kind::Bool, "bool");
        widget->setReadOnly(p.value.boolean);
      } else {
        unknown();
      }
    } else if (auto* session = dynamic_cast<TSession*>(component)) {
      if (p.name == u"SessionName") {
        impl.Expect(p, Kind::String, "string");
        session->SetSessionName(platform::FromQString(p.value.text));
      } else if (p.name == u"Active") {
        impl.Expect(p, Kind::Bool, "bool");
        // This only records the stored state. Per the form header, the session starts when
        // components finish loading.
        session->SetStoredActive(p.value.boolean);
      } else {
        unknown();
      }
    } else if (auto* database = dynamic_cast<TDatabase*>(component)) {
      if (p.name == u"DatabaseName" || p.name == u"SessionName") {
        impl.Expect(p, Kind::String, "string");
        const std::string text = platform::FromQString(p.value.text);
        p.name == u"DatabaseName" ? database->SetDatabaseName(text) : database->SetSessionName(text);
      } else if (p.name == u"Connected") {
        impl.Expect(p, Kind::Bool, "bool");
        database->SetStoredConnected(p.value.boolean);
      } else {
        unknown();
      }
    } else {
      unknown();
    }
  }
  // Items are added after the settings, in the layout's order.
  if (auto* combo = dynamic_cast<TComboBox*>(component))
    for (const QString& item : node.items) combo->Items()->Add(platform::FromQString(item));
  if (auto* label = dynamic_cast<TLabel*>(component)) label->SetAutoSize(autoSize);
}

std::string TForm::Caption() const { return platform::FromQString(impl_->widget->windowTitle()); }
void TForm::SetCaption(const std::string& caption) { impl_->widget->setWindowTitle(platform::ToQString(caption)); }
int TForm::ClientWidth() const { return impl_->widget->width(); }
int TForm::ClientHeight() const { return impl_->widget->height(); }

void TForm::Show() {
  QWidget* window = impl_->widget;
  // A focus that already exists is kept, for example when the form is shown a second time.
  if (window->focusWidget() == nullptr) {
    // The keyboard focus starts on the first control in tab order.
    TControl* first = nullptr;
    for (int i = 0; i < ComponentCount(); ++i) {
      auto* control = dynamic_cast<TControl*>(Components(i));
      // Controls with a negative TabOrder, or that are disabled or hidden, cannot take the first
      // focus.
      if (control == nullptr || control->TabOrder() < 0 || !control->Enabled() || !control->Visible()) continue;
      // The lowest TabOrder wins. On a tie, the earlier component is kept.
      if (first == nullptr || control->TabOrder() < first->TabOrder()) first = control;
    }
    if (first != nullptr) first->SetFocus();
  }
  // The frame is corrected before showing, so the window appears in its final place.
  platform::keepOnScreen(window);
  window->show();
  window->raise();
  window->activateWindow();
}

void TForm::Hide() { impl_->widget->hide(); }

void TForm::Close() {
  // The main form stays on the screen. Terminate only posts a quit request that the main loop acts
  // on later.
  if (Application != nullptr && Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

// The control is found by comparing each control's own Widget with the focused widget. A focused
// widget that is none of these, or no focus at all, gives null.
TControl* TForm::ActiveControl() const {
  const QWidget* focused = impl_->widget->focusWidget();
  for (int i = 0; i < ComponentCount(); ++i) {
    auto* control = dynamic_cast<TControl*>(Components(i));
    if (control != nullptr && focused != nullptr && control->Widget() == focused) return control;
  }
  return nullptr;
}

// Every component finishes loading first. An exception from Loaded leaves before created_ is set,
// so OnDestroy will not run later.
void TForm::FinishCreation() {
  for (int i = 0; i < ComponentCount(); ++i) Components(i)->Loaded();
  created_ = true;
  if (OnCreate) {
    // The handler is copied, so it stays alive even if it reassigns OnCreate while it runs.
    const TNotifyEvent handler = OnCreate;
    RunGuarded([&] { handler(this); });
  }
}

void TForm::BeforeDestruction() {
  // The window is hidden first, so it is gone from the screen while OnDestroy runs.
  if (impl_->widget != nullptr) impl_->widget->hide();
  // OnDestroy runs only for a form whose loading finished. A form whose creation failed skips it.
  if (created_ && OnDestroy) {
    const TNotifyEvent handler = OnDestroy;
    RunGuarded([&] { handler(this); });
  }
}
