// The main window's stored layout as the toolkit builds it: frame, controls, fonts, colours,
// stacking, keyboard order and the database components.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QWindow>

#include "Support.h"
#include "platform/Internal.h"
#include "platform/testing/Testing.h"

namespace {

// The main window's layout with handlers that only count; the real window class lives elsewhere.
class TLayoutProbe : public TForm {
 public:
  // Every handler named in the MainForm layout is bound here, with its name spelled as stored.
  // ExitBtnClick closes the form, and all the others only count.
  explicit TLayoutProbe(TComponent* Owner)
      : TForm(Owner, "MainForm",
              {{"FormCreate", Method(&TLayoutProbe::Count)},
               {"FormDestroy", Method(&TLayoutProbe::Count)},
               {"ExitBtnClick", Method(&TLayoutProbe::ExitBtnClick)},
               {"AliasComboChange", Method(&TLayoutProbe::Count)},
               {"TableComboChange", Method(&TLayoutProbe::Count)},
               {"ExcecBtnClick", Method(&TLayoutProbe::Count)}}) {}
  // Every counting handler shares this one counter, so a test resets it before counting.
  void Count(TObject*) { ++events; }
  void ExitBtnClick(TObject*) { Close(); }
  int events = 0;
};

// The stored font name in code page 932. Font().Name keeps it even though the family shown is
// IPAGothic.
const char kGothic[] = "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e";  // ＭＳ ゴシック

// Each test gets a fresh main form and frees all forms afterwards. engine_ is constructed before
// SetUp runs, which matters because the layout's session is stored as active and starts while the
// form loads.
class MainLayout : public ::testing::Test {
 protected:
  void SetUp() override { Application->CreateForm(form_); }
  void TearDown() override { Application->DestroyForms(); }
  template <class T>
  T* Get(const char* name) const { return form_->FindComponent<T>(name); }
  ScratchEngine engine_;
  TLayoutProbe* form_ = nullptr;
};

// The client area is 463 by 347, with minimum and maximum equal so the window cannot be resized.
// The background takes the palette's button colour, and the 11-pixel window font resolves to
// DejaVu Sans.
TEST_F(MainLayout, WindowFrame) {
  QWidget* window = form_->Widget();
  EXPECT_EQ(form_->Name(), "MainForm");
  EXPECT_EQ(form_->Caption(), "Mervo Table Recovery");
  EXPECT_EQ(window->pos(), QPoint(241, 139));  // the outer frame's corner (no frame offscreen)
  EXPECT_EQ(form_->ClientWidth(), 463);
  EXPECT_EQ(form_->ClientHeight(), 347);
  EXPECT_EQ(window->minimumSize(), QSize(463, 347));  // fixed: the user cannot resize
  EXPECT_EQ(window->maximumSize(), QSize(463, 347));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
  EXPECT_EQ(window->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(window->autoFillBackground());
  const QFont font = window->font();
  EXPECT_EQ(font.pixelSize(), 11);
  EXPECT_FALSE(font.bold());
  EXPECT_EQ(QFontInfo(font).family(), QStringLiteral("DejaVu Sans"));
  EXPECT_FALSE(window->windowIcon().isNull());
  EXPECT_EQ(Application->MainForm(), form_);
}

// Label4's stored geometry is zero because it sizes itself by its text, so its width and height
// are skipped here. Its tab order of -1 marks a control that takes no focus.
TEST_F(MainLayout, ControlsInCreationOrderWithTheirSettings) {
  struct ControlCase {
    const char* name;
    const char* qtClass;
    QRect geometry;
    std::string text;
    const char* family;  // as shown
    int pixels;
    bool bold;
    int tabOrder;
  };
  const ControlCase kControls[] = {
      {"Label4", "QLabel", QRect(94, 318, 0, 0),
       "\x8e\xc0\x8d\x73\x92\x86\x82\xc9\x82\xcd\x8b\xad\x90\xa7\x8f\x49\x97\xb9\x82\xb5\x82\xc8\x82\xa2\x82\xc5"
       "\x89\xba\x82\xb3\x82\xa2\x81\x42",  // 実行中には強制終了しないで下さい。
       "IPAGothic", 15, true, -1},
      {"ExitBtn", "QPushButton", QRect(382, 312, 75, 25), "\x8f\x49\x97\xb9", "IPAGothic", 13, false, 0},  // 終了
      {"AliasCombo", "QComboBox", QRect(19, 26, 146, 19), "", "DejaVu Sans", 11, false, 1},
      {"TableCombo", "QComboBox", QRect(169, 26, 230, 19), "", "DejaVu Sans", 11, false, 2},
      {"ExcecBtn", "QPushButton", QRect(6, 312, 75, 25), "\x8e\xc0\x8d\x73", "IPAGothic", 13, false, 3},  // 実行
      {"Memo1", "QPlainTextEdit", QRect(6, 4, 451, 301), "", "IPAGothic", 13, false, 4},
  };
  // Stacking follows creation: the first lowest, Memo1 on top.
  QList<QWidget*> stacked;
  // The children are taken in the form widget's own child order, which is the stacking order.
  // Top-level windows are skipped, and the non-visual database components are not widgets at all,
  // so six controls remain.
  for (QObject* child : form_->Widget()->children())
    if (auto* widget = qobject_cast<QWidget*>(child); widget != nullptr && !widget->isWindow()) stacked << widget;
  ASSERT_EQ(stacked.size(), 6);
  for (std::size_t i = 0; i < std::size(kControls); ++i) {
    const ControlCase& c = kControls[i];
    SCOPED_TRACE(c.name);
    auto* control = Get<TControl>(c.name);
    QWidget* widget = control->Widget();
    // A control's position in the creation order must equal its place in the stacking.
    EXPECT_EQ(stacked[static_cast<qsizetype>(i)], widget);
    EXPECT_STREQ(widget->metaObject()->className(), c.qtClass);
    EXPECT_EQ(control->Left(), c.geometry.x());
    EXPECT_EQ(control->Top(), c.geometry.y());
    if (!c.geometry.isEmpty()) {
      EXPECT_EQ(control->Width(), c.geometry.width());
      EXPECT_EQ(control->Height(), c.geometry.height());
    }
    EXPECT_EQ(QFontInfo(widget->font()).family(), QString::fromUtf8(c.family));
    EXPECT_EQ(widget->font().pixelSize(), c.pixels);
    EXPECT_EQ(widget->font().bold(), c.bold);
    EXPECT_EQ(control->TabOrder(), c.tabOrder);
    if (auto* button = dynamic_cast<TButton*>(control)) {
      EXPECT_EQ(button->Caption(), c.text);
    }
    if (auto* label = dynamic_cast<TLabel*>(control)) {
      EXPECT_EQ(label->Caption(), c.text);
    }
    EXPECT_TRUE(control->Enabled());
  }
  // Font().Name keeps the stored name rather than the family shown. The combo boxes, which inherit
  // the window font, report its stored name.
  EXPECT_EQ(Get<TControl>("ExitBtn")->Font().Name, kGothic);
  EXPECT_EQ(Get<TControl>("AliasCombo")->Font().Name, "MS Sans Serif");  // the window font
}

// Label4 is hidden, sizes itself automatically and draws in red on the button colour. Its width
// must equal the text's advance and its height the font's height. The fixed 17 * 15 = 255 holds
// only if each full-width character advances exactly the 15-pixel size.
TEST_F(MainLayout, WarningLabelIsHiddenBoldRedAndSizedByItsText) {
  auto* label = Get<TLabel>("Label4");
  auto* widget = static_cast<QLabel*>(label->Widget());
  EXPECT_FALSE(label->Visible());
  EXPECT_TRUE(label->AutoSize());
  EXPECT_EQ(widget->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(label->Font().Color, kRed);
  EXPECT_EQ(widget->palette().color(QPalette::Window), QApplication::palette().color(QPalette::Button));
  EXPECT_TRUE(widget->autoFillBackground());
  const QFontMetrics metrics(widget->font());
  EXPECT_EQ(label->Width(), metrics.horizontalAdvance(widget->text()));
  EXPECT_EQ(label->Height(), metrics.height());
  // Seventeen full-width characters of a 15-pixel monospaced font.
  EXPECT_EQ(label->Width(), 17 * 15);
  // Without TabFocus, the label stays out of the Tab chain.
  EXPECT_FALSE(widget->focusPolicy() & Qt::TabFocus);
}

// With neither default nor autoDefault set, pressing Enter triggers neither button.
TEST_F(MainLayout, ButtonsAreNeitherDefaultNorCancel) {
  for (const char* name : {"ExitBtn", "ExcecBtn"}) {
    SCOPED_TRACE(name);
    auto* button = static_cast<QPushButton*>(Get<TButton>(name)->Widget());
    EXPECT_FALSE(button->isDefault());
    EXPECT_FALSE(button->autoDefault());
  }
}

// The vertical bar is always shown and the horizontal bar never is, and lines wrap at the widget's
// width. tabChangesFocus lets Tab leave the memo instead of being typed. The memo starts empty.
TEST_F(MainLayout, MemoScrollsVerticallyWrapsAndIsEditable) {
  auto* memo = static_cast<QPlainTextEdit*>(Get<TMemo>("Memo1")->Widget());
  EXPECT_EQ(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_FALSE(memo->isReadOnly());
  EXPECT_TRUE(memo->tabChangesFocus());
  EXPECT_EQ(Get<TMemo>("Memo1")->Lines()->Count(), 0);
}

// Each combo's geometry lies inside the memo's, and the widget found at the combo's centre is the
// memo or one of its children, so the memo covers the combos. Both combos start empty with no
// selection.
TEST_F(MainLayout, CombosLieBeneathTheMemo) {
  QWidget* memo = Get<TMemo>("Memo1")->Widget();
  for (const char* name : {"AliasCombo", "TableCombo"}) {
    SCOPED_TRACE(name);
    QWidget* combo = Get<TComboBox>(name)->Widget();
    EXPECT_TRUE(memo->geometry().contains(combo->geometry()));
    QWidget* top = form_->Widget()->childAt(combo->geometry().center());
    ASSERT_NE(top, nullptr);
    EXPECT_TRUE(top == memo || memo->isAncestorOf(top));
    EXPECT_EQ(Get<TComboBox>(name)->Items()->Count(), 0);
    EXPECT_EQ(Get<TComboBox>(name)->ItemIndex(), -1);
  }
}

// The test waits at most 100 rounds of events for the window to become active. Focus starts on
// ExitBtn, tab order 0, and each Tab moves to the next tab order. The sequence passes over the
// hidden label and wraps from Memo1 back to ExitBtn.
TEST_F(MainLayout, FocusStartsOnExitAndTabFollowsTheTabOrder) {
  form_->Show();
  QWindow* window = form_->Widget()->windowHandle();
  for (int round = 0; window != nullptr && !window->isActive() && round < 100; ++round)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  ASSERT_TRUE(window->isActive());
  const char* kOrder[] = {"ExitBtn", "AliasCombo", "TableCombo", "ExcecBtn", "Memo1", "ExitBtn"};
  for (const char* name : kOrder) {
    SCOPED_TRACE(name);
    ASSERT_NE(form_->ActiveControl(), nullptr);
    EXPECT_EQ(form_->ActiveControl()->Name(), name);
    UserKey(form_->ActiveControl(), Qt::Key_Tab);
  }
}

// The session was started while the form loaded, but the database is not connected. The eight
// components are the six controls plus the session and the database.
TEST_F(MainLayout, DatabaseComponents) {
  auto* session = Get<TSession>("Session1");
  EXPECT_EQ(session->SessionName(), "Session1");
  EXPECT_TRUE(session->Active());  // stored as active: started while the window loaded
  auto* database = Get<TDatabase>("Database1");
  EXPECT_EQ(database->DatabaseName(), "MainDB");
  EXPECT_EQ(database->SessionName(), "Session1");
  EXPECT_FALSE(database->Connected());
  EXPECT_EQ(form_->ComponentCount(), 8);
}

// FormCreate has already counted once, so the counter is reset first. Each of the three user
// actions then runs one counting handler, giving 3.
TEST_F(MainLayout, EveryHandlerIsBoundByName) {
  form_->events = 0;
  Get<TComboBox>("AliasCombo")->Items()->Add("OrvaDat");
  Get<TComboBox>("TableCombo")->Items()->Add("A.DB");
  UserClick(Get<TButton>("ExcecBtn"));
  UserSelect(Get<TComboBox>("AliasCombo"), 0);
  UserSelect(Get<TComboBox>("TableCombo"), 0);
  EXPECT_EQ(form_->events, 3);
}

// The icon must be 32 by 32 pixels. Only fully opaque pixels are collected, so transparent ones
// are ignored. Between 4 and 16 distinct colours may appear, and each must belong to the listed
// set.
TEST(MainIcon, ThirtyTwoSquareInTheSixteenStandardColours) {
  const QImage icon(QStringLiteral(":/layouts/Mervo.xpm"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(32, 32));
  // Each entry is a fully opaque ARGB value, which matches how the pixels are read back.
  static const QSet<QRgb> kStandard = {0xff000000, 0xff800000, 0xff008000, 0xff808000, 0xff000080, 0xff800080,
                                       0xff008080, 0xffc0c0c0, 0xff808080, 0xffff0000, 0xff00ff00, 0xffffff00,
                                       0xff0000ff, 0xffff00ff, 0xff00ffff, 0xffffffff};
  QSet<QRgb> used;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x)
      if (qAlpha(icon.pixel(x, y)) == 255) used << icon.pixel(x, y);
  EXPECT_LE(used.size(), 16);
  EXPECT_GE(used.size(), 4);
  for (QRgb colour : used) EXPECT_TRUE(kStandard.contains(colour)) << std::hex << colour;
}

}  // namespace
