// Start and end of a program on the toolkit, and the environment's hooks for testing the whole
// program as a process.
//
// Test hooks (read at Application->Initialize; none is set in normal use):
//   MERVO_MODAL_BOX_LOG=<file>    every modal box is appended to the file, UTF-8, one record per box:
//                                 "[box]" then lines "caption=", "icon=", "buttons=" (joined by "|"),
//                                 "text=" (line breaks as "\n").
//   MERVO_MODAL_BOX_ANSWER=default  every modal box is answered at once with its default button.
//   MERVO_TEST_STEPS=<steps>      once the main loop runs, these steps, comma-separated, one after
//                                 the other: a control's name (a mouse click on that control of the
//                                 main form), "close" (the main form's close box), "shot:<png file>"
//                                 (the whole screen, once the window is on it and painted).
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QStyleFactory>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/DBTables.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Forms.h"
#include "platform/Internal.h"
#include "platform/Testing.h"

namespace platform {
namespace {

constexpr char kIcon[] = ":/layouts/Mervo.xpm";

std::string executablePath(char** argv) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.string();
  return argv != nullptr && argv[0] != nullptr ? argv[0] : "";
}

std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct TestHooks {
  QString boxLog;
  bool answerBoxes = false;
  QStringList steps;
};

TestHooks& hooks() {
  static TestHooks current;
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

void logBox(const ModalBox& box) {
  QFile file(hooks().boxLog);
  if (!file.open(QIODevice::Append | QIODevice::Text)) return;
  QStringList buttons;
  for (const std::string& b : box.buttons) buttons << ToQString(b);
  QString text = ToQString(box.text);
  text.replace(u'\n', QStringLiteral("\\n"));
  const QString record = QStringLiteral("[box]\ncaption=") + ToQString(box.caption) + QStringLiteral("\nicon=") +
                         QString::fromLatin1(iconName(box.icon)) + QStringLiteral("\nbuttons=") +
                         buttons.join(u'|') + QStringLiteral("\ntext=") + text + QStringLiteral("\n");
  file.write(record.toUtf8());
}

// A whole-screen picture once the window has been mapped and painted.
void saveScreenshot(TForm* form, const QString& file) {
  QWindow* window = form->Widget()->windowHandle();
  for (int round = 0; window != nullptr && !window->isExposed() && round < 1000; ++round)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  form->Widget()->repaint();
  QCoreApplication::processEvents();
  if (QScreen* screen = QGuiApplication::primaryScreen()) screen->grabWindow(0).save(file, "PNG");
}

}  // namespace

void ReadTestHooks() {
  TestHooks& h = hooks();
  h.boxLog = environment("MERVO_MODAL_BOX_LOG");
  h.answerBoxes = environment("MERVO_MODAL_BOX_ANSWER") == u"default";
  h.steps = environment("MERVO_TEST_STEPS").split(u',', Qt::SkipEmptyParts);
  if (h.boxLog.isEmpty() && !h.answerBoxes) return;
  SetBoxObserver([](const ModalBox& box, bool) {
    if (!hooks().boxLog.isEmpty()) logBox(box);
    return hooks().answerBoxes ? box.defaultButton : -2;
  });
}

namespace {

// One step, then the next once this one has returned (a click may run a modal box meanwhile).
void runStep(qsizetype index) {
  TForm* form = Application != nullptr ? Application->MainForm() : nullptr;
  if (form == nullptr || index >= hooks().steps.size()) return;
  const QString step = hooks().steps.at(index).trimmed();
  if (step.startsWith(u"shot:")) {
    saveScreenshot(form, step.mid(5));
  } else if (step == u"close") {
    UserCloseBox(form);
  } else if (auto* control = dynamic_cast<TControl*>(form->FindComponent(FromQString(step)))) {
    UserClick(control);
  } else {
    std::fprintf(stderr, "MERVO_TEST_STEPS: the main form has no control %s\n", step.toLocal8Bit().constData());
  }
  QMetaObject::invokeMethod(qApp, [index] { runStep(index + 1); }, Qt::QueuedConnection);
}

}  // namespace

void AfterMainFormShown() {
  if (hooks().steps.isEmpty()) return;
  QMetaObject::invokeMethod(qApp, [] { runStep(0); }, Qt::QueuedConnection);
}

// The toolkit while a program runs on it: Qt's application, the application object, the screen.
class Toolkit {
 public:
  Toolkit(int& argc, char** argv) : qt_(argc, argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // only the main form's close ends the program
    if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
    InstallFontSubstitutions();
    QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIcon)));
    program_ = executablePath(argv);
    application_.SetTitle(TitleFromExecutable(program_));
    QCoreApplication::setApplicationName(ToQString(application_.Title()));  // the task bar's name
    Application = &application_;
    Screen = &screen_;
  }
  ~Toolkit() {
    application_.DestroyForms();
    screen_.SetCursor(crDefault);
    Application = nullptr;
    Screen = nullptr;
  }
  const std::string& ProgramFile() const { return program_; }

 private:
  QApplication qt_;
  std::string program_;
  TApplication application_;
  TScreen screen_;
};

// Without the code-page-932 converter every text of the program would show garbled.
bool textConversionOrExplain() {
  if (TextConversionAvailable()) return true;
  const char* what =
      "The code page 932 (Shift-JIS) text converter is not available: this Qt build has no ICU "
      "converters, so the program's texts cannot be shown.";
  std::fprintf(stderr, "%s\n", what);
  QMessageBox::critical(nullptr, QStringLiteral("Start-up failed"), QString::fromUtf8(what));
  return false;
}

}  // namespace platform

int ProgramMain(int argc, char* argv[], const std::function<void()>& body) {
  platform::Toolkit toolkit(argc, argv);
  if (!platform::textConversionOrExplain()) return 1;
  int exitCode = 0;
  const auto lastResort = [&](const std::exception& error) {
    ModalBox box;
    box.text = LastResortText(error, platform::fileNameOf(toolkit.ProgramFile()));
    // アプリケーション エラー
    box.caption = "\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56\x83\x87\x83\x93 \x83\x47\x83\x89\x81\x5b";
    box.icon = BoxIcon::Error;
    box.buttons = {"OK"};
    std::fprintf(stderr, "%s\n", platform::ToQString(box.text).toLocal8Bit().constData());
    ShowModalBox(box);
    exitCode = 1;
  };
  try {
    body();
  } catch (const std::exception& error) {
    lastResort(error);
  } catch (...) {
    lastResort(Exception("\x95\x73\x96\xbe\x82\xc8\x97\xe1\x8a\x4f\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd"));  // 不明な例外が発生しました
  }
  Application->DestroyForms();
  platform::RunUnitFinalizations();
  StopDatabaseEngine();
  return exitCode;
}

// Test programs ----------------------------------------------------------------------------------

namespace {
std::unique_ptr<platform::Toolkit> testToolkit;
}  // namespace

TestToolkit::TestToolkit(int& argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);  // unless the caller chose a platform
  testToolkit = std::make_unique<platform::Toolkit>(argc, argv);
  if (!platform::textConversionOrExplain()) std::exit(1);
}

TestToolkit::~TestToolkit() {
  testToolkit.reset();
  StopDatabaseEngine();
}
