// The main window: alias and table choice, verification and rebuild of one table, and the run
// over every table of the alias. Also the module's two shared texts.
#pragma once

#include <string>

#include "platform/Controls.h"
#include "platform/DBTables.h"
#include "platform/Forms.h"

class TNarvUtil;

// The latest verdict or rebuild outcome (code page 932); empty while a table has none yet.
extern std::string StatusText;
// The selected table's full path: the alias's directory, "\", the table name with its extension.
extern std::string TablePath;

class TMainForm : public TForm {
 public:
  explicit TMainForm(TComponent* Owner);

  TButton* ExitBtn;
  TSession* Session1;
  TDatabase* Database1;  // part of the stored layout; nothing here uses it
  TLabel* Label4;
  TComboBox* AliasCombo;
  TComboBox* TableCombo;
  TButton* ExcecBtn;
  TMemo* Memo1;

  void FormCreate(TObject* Sender);
  void FormDestroy(TObject* Sender);
  void ExitBtnClick(TObject* Sender);

  // Fills AliasCombo with the engine's aliases of type "STANDARD", in the engine's order, none
  // selected. A record the engine fails to give ends the list quietly.
  void FillAliasList();
  // Selects "OrvaDat" when it is listed, lists the selected alias's tables in TableCombo (none
  // selected) and empties TablePath.
  void AliasComboChange(TObject* Sender);
  void TableComboChange(TObject* Sender);
  // TablePath from the selected alias's directory and the selected table.
  void UpdateTablePath();
  void SetTablePath(const std::string& path);
  void ClearTablePath();

  // Verifies the table at TablePath; its verdict goes to StatusText and the log. A verify call
  // that fails leaves both as they were.
  void VerifyBtnClick(TObject* Sender);
  // Rebuilds the table at TablePath; its outcome goes to StatusText and the log.
  void RebuildBtnClick(TObject* Sender);
  // Verifies the table and rebuilds it when the verdict says it can be repaired automatically.
  void VerifyProc(TObject* Sender);
  // The run: every table of the alias in list order, with the window locked meanwhile.
  void ExcecBtnClick(TObject* Sender);

 private:
  // Paints the window now; the run dispatches no messages of its own.
  void RepaintNow();
  // After a step: gives StatusText the chance to get a verdict, and gives the table the verdict
  // "cannot be verified" when it has none.
  void AwaitVerdict();

  TNarvUtil* TableUtil = nullptr;
};

extern TMainForm* MainForm;
