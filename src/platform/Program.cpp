// Start and end of a program on the toolkit.
#include <QApplication>
#include <QIcon>
#include <QMessageBox>
#include <QStyleFactory>

#include <cstdio>
#include <filesystem>

#include "platform/DBTables.h"
#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Forms.h"
#include "platform/Internal.h"

namespace platform {
namespace {

constexpr char kIcon[] = ":/layouts/Mervo.xpm";

// On Linux, /proc/self/exe gives the absolute path of the running binary. Without it, argv0 is
// used, or an empty string when argv0 is null.
std::string executablePath(const char* argv0) {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) return self.string();
  return argv0 != nullptr ? argv0 : "";
}

// For example, "/usr/bin/app" gives "app"; a path with no slash is returned whole.
std::string fileNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Qt is handed the program's name alone: options such as -style, -platform or -qwindowtitle on the
// command line are not the toolkit's to act on (the program takes no command line).
Toolkit::Toolkit(char* program) : argv_{program, nullptr} {
  // QApplication keeps references to argc and argv, so both are members that outlive qt_.
  qt_ = std::make_unique<QApplication>(argc_, argv_);
  QApplication::setQuitOnLastWindowClosed(false);  // only the main form's close ends the program
  if (QStyle* style = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(style);
  InstallFontSubstitutions();
  QApplication::setWindowIcon(QIcon(QString::fromLatin1(kIcon)));
  program_ = executablePath(program);
  application_ = std::make_unique<TApplication>();
  screen_ = std::make_unique<TScreen>();
  application_->SetTitle(TitleFromExecutable(program_));
  QCoreApplication::setApplicationName(ToQString(application_->Title()));  // the task bar's name
  // The globals are published only once both objects exist.
  Application = application_.get();
  Screen = screen_.get();
}

// Forms are destroyed while the application, screen and Qt still exist. The globals are cleared
// before the objects they point to are freed, and Qt goes last.
Toolkit::~Toolkit() {
  application_->DestroyForms();
  screen_->SetCursor(crDefault);
  Application = nullptr;
  Screen = nullptr;
  screen_.reset();
  application_.reset();
  qt_.reset();
}

bool TextConversionOrExplain() {
  if (TextConversionAvailable()) return true;
  const char* what =
      "The code page 932 (Shift-JIS) text converter is not available: this Qt build has no ICU "
      "converters, so the program's texts cannot be shown.";
  std::fprintf(stderr, "%s\n", what);
  // QMessageBox needs the QApplication, which Toolkit creates first.
  QMessageBox::critical(nullptr, QStringLiteral("Start-up failed"), QString::fromUtf8(what));
  return false;
}

}  // namespace platform

// The toolkit and the text check come before body. Any exception that body lets out is shown as a
// last-resort box and makes the exit code 1. Afterwards, the forms, the unit finalizations and the
// database engine are shut down in that order, before the toolkit is destroyed on return.
int ProgramMain(int argc, char* argv[], const std::function<void()>& body) {
  char* program = argc > 0 && argv != nullptr ? argv[0] : nullptr;
  char fallback[] = "Mervo";
  platform::Toolkit toolkit(program != nullptr ? program : fallback);
  if (!platform::TextConversionOrExplain()) return 1;
  int exitCode = 0;
  const auto lastResort = [&](const std::exception& error) {
    ModalBox box;
    box.text = LastResortText(error, platform::fileNameOf(toolkit.ProgramFile()));
    // アプリケーション エラー
    box.caption = "\x83\x41\x83\x76\x83\x8a\x83\x50\x81\x5b\x83\x56\x83\x87\x83\x93 \x83\x47\x83\x89\x81\x5b";
    box.icon = BoxIcon::Error;
    box.buttons = {"OK"};
    // The same text also goes to stderr, converted to the locale's encoding.
    std::fprintf(stderr, "%s\n", platform::ToQString(box.text).toLocal8Bit().constData());
    ShowModalBox(box);
    // lastResort captures exitCode by reference, so this sets the value that is returned.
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
