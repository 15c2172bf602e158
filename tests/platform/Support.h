// What the toolkit's tests share: a small form class over layouts/TestForm.ui whose handlers do what
// a test scripts, and a scratch engine configuration on disk.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include "platform/Controls.h"
#include "platform/DBTables.h"
#include "platform/Forms.h"
#include "support/scratch_dir.h"

// Handlers of the test forms do what these say; set them before the form is made.
struct FormScript {
  static inline std::function<void()> create;
  static inline std::function<void()> destroy;
  static inline std::function<void()> fail;     // FailBtn's click
  static inline std::function<void()> ok;       // OkBtn's click
  static inline std::function<void()> choice;   // Choice's change
  static inline int creates = 0, destroys = 0, oks = 0, choices = 0;
  static void Reset() {
    create = destroy = fail = ok = choice = nullptr;
    creates = destroys = oks = choices = 0;
  }
};

class TTestForm : public TForm {
 public:
  explicit TTestForm(TComponent* Owner)
      : TForm(Owner, "TestForm",
              {{"FormCreate", Method(&TTestForm::FormCreate)},
               {"FormDestroy", Method(&TTestForm::FormDestroy)},
               {"OkBtnClick", Method(&TTestForm::OkBtnClick)},
               {"FailBtnClick", Method(&TTestForm::FailBtnClick)},
               {"ChoiceChange", Method(&TTestForm::ChoiceChange)}}),
        Note(FindComponent<TLabel>("Note")),
        OkBtn(FindComponent<TButton>("OkBtn")),
        Choice(FindComponent<TComboBox>("Choice")),
        FailBtn(FindComponent<TButton>("FailBtn")),
        Log(FindComponent<TMemo>("Log")),
        Session1(FindComponent<TSession>("Session1")) {}

  TLabel* Note;
  TButton* OkBtn;
  TComboBox* Choice;
  TButton* FailBtn;
  TMemo* Log;
  TSession* Session1;

  void FormCreate(TObject*) { ++FormScript::creates; if (FormScript::create) FormScript::create(); }
  void FormDestroy(TObject*) { ++FormScript::destroys; if (FormScript::destroy) FormScript::destroy(); }
  void OkBtnClick(TObject*) { ++FormScript::oks; if (FormScript::ok) FormScript::ok(); }
  void FailBtnClick(TObject*) { if (FormScript::fail) FormScript::fail(); }
  void ChoiceChange(TObject*) { ++FormScript::choices; if (FormScript::choice) FormScript::choice(); }
};

// A form whose stored session is active (layouts/ActiveSession.ui).
class TActiveSessionForm : public TForm {
 public:
  explicit TActiveSessionForm(TComponent* Owner)
      : TForm(Owner, "ActiveSession",
              {{"FormCreate", Method(&TActiveSessionForm::FormCreate)},
               {"FormDestroy", Method(&TActiveSessionForm::FormDestroy)}}),
        Session1(FindComponent<TSession>("Session1")) {}
  TSession* Session1;
  void FormCreate(TObject*) { ++FormScript::creates; }
  void FormDestroy(TObject*) { ++FormScript::destroys; }
};

// A folder with an engine configuration that NARV_CONFIG names while this lives. The engine is
// stopped on both ends, so that each test starts it with its own configuration.
class ScratchEngine {
 public:
  ScratchEngine() : scratch_("mervo-platform"), dir_(scratch_.path()) {
    StopDatabaseEngine();
    Configure("");
    setenv("NARV_CONFIG", (dir_ / "narv.conf").c_str(), 1);
  }
  void Configure(const std::string& config) const { std::ofstream(dir_ / "narv.conf") << config; }
  ~ScratchEngine() {
    StopDatabaseEngine();
    unsetenv("NARV_CONFIG");
  }
  // A folder inside with empty files of these names.
  std::string Folder(const std::string& name, std::initializer_list<const char*> files) const {
    const auto folder = dir_ / name;
    std::filesystem::create_directories(folder);
    for (const char* file : files) std::ofstream(folder / file) << "";
    return folder.string();
  }
  const std::filesystem::path& Dir() const { return dir_; }

 private:
  mervo::test::ScratchDir scratch_;
  std::filesystem::path dir_;
};

// Frees the forms a test made, so that every test starts without one.
struct FormsFreedAfter {
  ~FormsFreedAfter() {
    Application->DestroyForms();
    FormScript::Reset();
  }
};
