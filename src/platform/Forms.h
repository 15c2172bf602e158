// Forms built from their stored layout, the application object with its message loop, and the
// screen cursor. Free of Qt.
//
// A form class names its layout and the methods its layout binds events to:
//
//   TMainForm::TMainForm(TComponent* Owner)
//       : TForm(Owner, "MainForm", {{"FormCreate", Method(&TMainForm::FormCreate)},
//                                   {"ExitBtnClick", Method(&TMainForm::ExitBtnClick)}}),
//         ExitBtn(FindComponent<TButton>("ExitBtn")) {}
//
// and is made by Application->CreateForm(MainForm), which then lets every component finish its
// loading (a session stored as active starts here) and runs OnCreate inside a guard of its own.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Controls.h"

namespace platform {
struct Layout;
struct LayoutNode;
struct LayoutScale;
}  // namespace platform

class TForm : public TControl {
 public:
  using Handler = std::function<void(TForm& form, TObject* Sender)>;
  using HandlerTable = std::vector<std::pair<std::string, Handler>>;

  // A method of a form class as a handler the layout can name.
  template <class Form>
  static Handler Method(void (Form::*method)(TObject*)) {
    return [method](TForm& form, TObject* sender) { (static_cast<Form&>(form).*method)(sender); };
  }

  // Reads the layout res/<layoutName>.ui (compiled into the program): the form's own settings, then
  // its components in the file's order, each with its stored settings. An event property names a
  // handler of the table; a name the table lacks, or a layout that cannot be read, raises EReadError.
  TForm(TComponent* Owner, const std::string& layoutName, HandlerTable handlers);
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& caption);
  int ClientWidth() const;
  int ClientHeight() const;

  void Show();
  void Hide();
  // A close request, granted always: the form hides, or, for the application's main form, the
  // application is told to terminate and the form stays on the screen until the loop ends.
  void Close();

  // The control that has the keyboard focus when the form is active.
  TControl* ActiveControl() const;

  TNotifyEvent OnCreate;   // after loading, inside a guard of its own
  TNotifyEvent OnDestroy;  // when the form is freed, inside a guard of its own

  // Called by the application after construction: Loaded for every component, then OnCreate.
  // An exception from loading leaves; one from OnCreate is shown by the default display.
  void FinishCreation();

  // The toolkit's own state of the form (its window, the handler table).
  struct Impl;

 protected:
  void BeforeDestruction() override;

 private:
  void Build(const platform::Layout& layout);
  void BuildComponent(const platform::LayoutNode& node, const platform::LayoutScale& scale);

  std::unique_ptr<Impl> impl_;
  bool created_ = false;
};

enum TCursor : int { crDefault = 0, crHourGlass = -11 };

class TScreen {
 public:
  TCursor Cursor() const { return cursor_; }
  // crDefault gives back the usual cursor; any other is shown over every window of the program.
  void SetCursor(TCursor cursor);

 private:
  TCursor cursor_ = crDefault;
};

class TApplication : public TComponent {
 public:
  TApplication();
  ~TApplication() override;

  // The application's own start-up: nothing is left to do by then (Qt runs its start-up functions
  // when the toolkit starts).
  void Initialize();

  // Makes a form owned by the application; the first one becomes the main form. When its loading
  // raises, the form is freed, reference is null, and the exception goes on to the caller.
  template <class Form>
  void CreateForm(Form*& reference) {
    reference = new Form(this);
    try {
      AdoptForm(reference);
    } catch (...) {
      reference = nullptr;
      throw;
    }
  }

  // The message loop: shows the main form, then dispatches messages until Terminate was called and
  // its quit request taken.
  void Run();
  // The message pump: dispatches every pending message and returns when the queue is empty. A quit
  // request it takes marks the application as ending; the main loop ends once control is back there.
  void ProcessMessages();
  // Posts the quit request; messages queued before it are still dispatched. A modal box or the pump
  // that takes it goes on; only the main loop ends on it.
  void Terminate();
  bool Terminated() const { return terminated_; }

  // The executable's file name without directory and without everything from its first "." on,
  // every character after the first in lower case.
  const std::string& Title() const { return title_; }
  TForm* MainForm() const { return mainForm_; }

  // The default exception display: a modal box with the message (see ExceptionDisplayText), the
  // title as caption, an error icon and one OK button.
  void ShowException(const std::exception& error);
  // For a catch block: shows the exception being handled with ShowException.
  void HandleException();

  // Frees every form the application owns (the program end; tests between cases).
  void DestroyForms();

  // For the toolkit: set once from the executable's path.
  void SetTitle(std::string title) { title_ = std::move(title); }
  void QuitRequestTaken() { terminated_ = true; }
  void FormGone(const TForm* form) {
    if (mainForm_ == form) mainForm_ = nullptr;
  }

 private:
  void AdoptForm(TForm* form);

  std::string title_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

extern TApplication* Application;
extern TScreen* Screen;

// Runs body inside the toolkit's guard: an exception that leaves it is shown by the default
// exception display and goes no further. Every event of a control is dispatched this way.
void RunGuarded(const std::function<void()>& body);

// The text of the default display for a message: a "." is appended when the message is not empty
// and its last byte is above 0x2E.
std::string ExceptionDisplayText(const std::string& message);
// The title for an executable path (UTF-8 file name), in code page 932.
std::string TitleFromExecutable(const std::string& path);
// The last-resort display's text: the exception's class, the program's file and the code address,
// then, on a new line, the message with a "." after it unless it already ends in one.
std::string LastResortText(const std::exception& error, const std::string& programFile);
std::string LastResortMessage(const std::string& message);

// The program's entry: starts the toolkit (a missing code-page-932 converter ends it with a clear
// message; the command line is not the toolkit's to read), runs body (Initialize, CreateForm, Run); an exception leaving body gets the last-resort
// display ("アプリケーション エラー") and exit code 1. Then the forms are freed, the modules'
// finalizations run and the engine stops; the exit code is 0.
int ProgramMain(int argc, char* argv[], const std::function<void()>& body);
