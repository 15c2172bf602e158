// The application object, the screen cursor and the default exception display.
#include <QApplication>
#include <QCursor>
#include <QEvent>

#include <cxxabi.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <typeinfo>

#include "platform/Dialogs.h"
#include "platform/Exceptions.h"
#include "platform/Forms.h"
#include "platform/Internal.h"

TApplication* Application = nullptr;
TScreen* Screen = nullptr;

namespace platform {
namespace {

constexpr char kOutOfMemory[] =
    "\x83\x81\x83\x82\x83\x8a\x82\xaa\x95\x73\x91\xab\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb7";  // メモリが不足しています
constexpr char kUnknownException[] =
    "\x95\x73\x96\xbe\x82\xc8\x97\xe1\x8a\x4f\x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd";  // 不明な例外が発生しました

// The quit request travels as a posted event, so that what was queued before it is dispatched
// first. Taken by a loop inside a handler (a modal box, the pump), it only marks the application as
// ending and waits for the main loop: ending Qt's loops there would end every later box at once.
class QuitRequests : public QObject {
 public:
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  void Post() { QCoreApplication::postEvent(this, new QEvent(Type())); }
  void EnterNested() { ++nestedDepth_; }
  void LeaveNested() {
    if (--nestedDepth_ == 0 && held_) {
      held_ = false;
      Post();
    }
  }
  void EnterMainLoop() { inMainLoop_ = true; }
  void LeaveMainLoop() { inMainLoop_ = false; }
  bool event(QEvent* event) override {
    if (event->type() != Type()) return QObject::event(event);
    if (Application != nullptr) Application->QuitRequestTaken();
    if (nestedDepth_ > 0)
      held_ = inMainLoop_;  // outside the main loop there is none to end: marked is all
    else if (inMainLoop_)
      QCoreApplication::exit(0);
    return true;
  }

 private:
  int nestedDepth_ = 0;
  bool held_ = false;
  bool inMainLoop_ = false;
};

QuitRequests& quitRequests() {
  static QuitRequests* requests = new QuitRequests;  // lives as long as the program
  return *requests;
}

std::string messageOf(const std::exception& error) {
  if (const auto* exception = dynamic_cast<const Exception*>(&error)) return exception->Message();
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return kOutOfMemory;
  return error.what();
}

std::string classNameOf(const std::exception& error) {
  if (const auto* exception = dynamic_cast<const Exception*>(&error)) return exception->ClassName();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(typeid(error).name(), nullptr, nullptr, &status), std::free);
  return status == 0 && demangled ? demangled.get() : typeid(error).name();
}

// Where the exception was made, as an offset into the module that holds that code.
std::string codeAddressOf(const std::exception& error) {
  const auto* exception = dynamic_cast<const Exception*>(&error);
  const void* address = exception != nullptr ? exception->Address() : nullptr;
  auto value = reinterpret_cast<std::uintptr_t>(address);
  Dl_info info{};
  if (address != nullptr && dladdr(address, &info) != 0 && info.dli_fbase != nullptr)
    value -= reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  char text[32];
  std::snprintf(text, sizeof text, "%08llX", static_cast<unsigned long long>(value));
  return text;
}

void reportUnshown(const std::string& message) {
  std::fprintf(stderr, "%s\n", ToQString(message).toLocal8Bit().constData());
}

}  // namespace

void PostQuitRequest() { quitRequests().Post(); }
NestedLoop::NestedLoop() { quitRequests().EnterNested(); }
NestedLoop::~NestedLoop() { quitRequests().LeaveNested(); }

}  // namespace platform

std::string ExceptionDisplayText(const std::string& message) {
  if (!message.empty() && static_cast<unsigned char>(message.back()) > 0x2E) return message + ".";
  return message;
}

std::string LastResortMessage(const std::string& message) {
  return !message.empty() && message.back() == '.' ? message : message + ".";
}

std::string TitleFromExecutable(const std::string& path) {
  QString name = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
  name = name.mid(name.lastIndexOf(u'/') + 1);
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) name.truncate(dot);
  if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
  return platform::FromQString(name);
}

std::string LastResortText(const std::exception& error, const std::string& programFile) {
  const std::string file = platform::FromQString(QString::fromUtf8(programFile.c_str()));
  // モジュール <file> のアドレス <address> で例外 <class> が発生しました。
  return "\x83\x82\x83\x57\x83\x85\x81\x5b\x83\x8b " + file + " \x82\xcc\x83\x41\x83\x68\x83\x8c\x83\x58 " +
         platform::codeAddressOf(error) + " \x82\xc5\x97\xe1\x8a\x4f " + platform::classNameOf(error) +
         " \x82\xaa\x94\xad\x90\xb6\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42\n" + LastResortMessage(platform::messageOf(error));
}

void RunGuarded(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& error) {
    try {
      if (Application != nullptr) Application->ShowException(error);
      else platform::reportUnshown(platform::messageOf(error));
    } catch (...) {
      platform::reportUnshown(platform::messageOf(error));  // the box itself failed; never into Qt
    }
  } catch (...) {
    const Exception unknown(platform::kUnknownException);
    try {
      if (Application != nullptr) Application->ShowException(unknown);
    } catch (...) {
      platform::reportUnshown(platform::kUnknownException);
    }
  }
}

// The application ---------------------------------------------------------------------------------

TApplication::TApplication() : TComponent(nullptr) {}

TApplication::~TApplication() { DestroyForms(); }

void TApplication::Initialize() {}

void TApplication::AdoptForm(TForm* form) {
  try {
    form->FinishCreation();
  } catch (...) {
    form->Free();  // its OnCreate has not run, so neither does its OnDestroy
    throw;
  }
  if (mainForm_ == nullptr) mainForm_ = form;
}

void TApplication::Run() {
  if (mainForm_ == nullptr) return;  // nothing would ever end the loop
  mainForm_->Show();
  platform::quitRequests().EnterMainLoop();
  if (!terminated_) QCoreApplication::exec();
  platform::quitRequests().LeaveMainLoop();
}

void TApplication::ProcessMessages() {
  const platform::NestedLoop pump;
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TApplication::Terminate() { platform::PostQuitRequest(); }

void TApplication::ShowException(const std::exception& error) {
  ModalBox box;
  box.text = ExceptionDisplayText(platform::messageOf(error));
  box.caption = title_;
  box.icon = BoxIcon::Error;
  box.buttons = {"OK"};
  ShowModalBox(box);
}

void TApplication::HandleException() {
  try {
    throw;
  } catch (const std::exception& error) {
    ShowException(error);
  } catch (...) {
    ShowException(Exception(platform::kUnknownException));
  }
}

void TApplication::DestroyForms() {
  DestroyComponents();
  mainForm_ = nullptr;
}

// The screen cursor ----------------------------------------------------------------------------------

void TScreen::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  if (cursor == crDefault) {
    while (QApplication::overrideCursor() != nullptr) QApplication::restoreOverrideCursor();
    return;
  }
  const QCursor shape(cursor == crHourGlass ? Qt::WaitCursor : Qt::ArrowCursor);
  if (QApplication::overrideCursor() != nullptr)
    QApplication::changeOverrideCursor(shape);
  else
    QApplication::setOverrideCursor(shape);
}
