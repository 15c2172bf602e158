#include "main/MainForm.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

#include "utility/Vell32.h"
#include "engine/Engine.h"
#include "main/Finally.h"
#include "main/MainTexts.h"
#include "main/NarvUtil.h"
#include "platform/Dialogs.h"
#include "platform/WinApi.h"

std::string StatusText;
std::string TablePath;
TMainForm* MainForm = nullptr;

namespace {

// The module's clean-up at program end.
const bool kFinalizationRegistered = [] {
  RegisterUnitFinalization([] {
    TablePath.clear();
    StatusText.clear();
  });
  return true;
}();

// Bytes of text the descriptor's path field holds before its terminating zero.
constexpr std::size_t kDescriptorPathCapacity = sizeof(CRTblDesc::tablePath) - 1;

const char* VerdictText(std::uint32_t level) {
  switch (level) {
    case 0: return kVerdictOk;
    case 1:
    case 2: return kRepairing;
    case 3: return kNotAutoRepairable;
    case 4: return kNotRepairable;
    default: return kCannotVerify;
  }
}

// Copies text into a fixed field, zero-padded; the caller has checked that it fits.
template <std::size_t N>
void CopyField(char (&field)[N], const std::string& text) {
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), text.size());
}

void RestartSession(TNarvUtil& util) {
  EngineCheck(VellExit(util.SessionHandle));
  EngineCheck(VellInit(&util.SessionHandle));
}

}  // namespace

TMainForm::TMainForm(TComponent* Owner)
    : TForm(Owner, "MainForm",
            {{"FormCreate", Method(&TMainForm::FormCreate)},
             {"FormDestroy", Method(&TMainForm::FormDestroy)},
             {"ExitBtnClick", Method(&TMainForm::ExitBtnClick)},
             {"AliasComboChange", Method(&TMainForm::AliasComboChange)},
             {"TableComboChange", Method(&TMainForm::TableComboChange)},
             {"ExcecBtnClick", Method(&TMainForm::ExcecBtnClick)}}),
      ExitBtn(FindComponent<TButton>("ExitBtn")),
      Session1(FindComponent<TSession>("Session1")),
      Database1(FindComponent<TDatabase>("Database1")),
      Label4(FindComponent<TLabel>("Label4")),
      AliasCombo(FindComponent<TComboBox>("AliasCombo")),
      TableCombo(FindComponent<TComboBox>("TableCombo")),
      ExcecBtn(FindComponent<TButton>("ExcecBtn")),
      Memo1(FindComponent<TMemo>("Memo1")) {}

void TMainForm::FormCreate(TObject*) {
  Session1->SetActive(true);
  FillAliasList();
  TableUtil = new TNarvUtil();
}

void TMainForm::FormDestroy(TObject*) {
  if (TableUtil != nullptr) std::exchange(TableUtil, nullptr)->Destroy();
}

void TMainForm::ExitBtnClick(TObject*) { Close(); }

void TMainForm::FillAliasList() {
  AliasCombo->Items()->Clear();
  NarvHandle list = 0;
  EngineCheck(ListDatabases(&list));
  DatabaseDescription description{};
  // A non-zero status ends the list, whether it is the end or a failure: the aliases read so far
  // are still worth offering.
  while (FetchNext(list, 0, &description, nullptr) == 0) {
    if (FieldText(description.type) != kStandardType) continue;
    AliasCombo->Items()->Add(FieldText(description.name));
  }
  EngineCheck(CloseList(&list));
}

void TMainForm::AliasComboChange(TObject*) {
  const int index = AliasCombo->Items()->IndexOf(kPreferredAlias);
  if (index >= 0) AliasCombo->SetItemIndex(index);
  Session1->ListTableNames(AliasCombo->Text(), kTableListPattern, true, false,
                           TableCombo->Items());
  ClearTablePath();
}

void TMainForm::TableComboChange(TObject*) { UpdateTablePath(); }

void TMainForm::UpdateTablePath() {
  const std::string alias = AliasCombo->Text();
  const std::string table = TableCombo->Text();
  DatabaseDescription description{};
  EngineCheck(DescribeDatabase(alias.c_str(), &description));
  // The backslash goes in whatever the directory ends with.
  SetTablePath(FieldText(description.physicalPath) + "\\" + table);
}

void TMainForm::SetTablePath(const std::string& path) { TablePath = path; }

void TMainForm::ClearTablePath() { TablePath.clear(); }

void TMainForm::VerifyBtnClick(TObject*) {
  // Without a session object (it could not be made at start) there is nothing to verify with;
  // the table is left without a verdict.
  if (TableUtil == nullptr) return;
  Screen->SetCursor(crHourGlass);
  const ScopeExit resetCursor([] { Screen->SetCursor(crDefault); });
  const std::string path = TablePath;
  RestartSession(*TableUtil);
  TryFinally(
      [&] {
        std::uint32_t level = 0;
        // Only tested: a table the library cannot verify gets no verdict, and the run goes on.
        if (VellVerifyTable(TableUtil->SessionHandle, path.c_str(), kParadoxType,
                            kVerifyTableName, 0, 0, &level) != 0)
          return;
        StatusText = VerdictText(level);
        Memo1->Lines()->Add(StatusText);
      },
      [&] { TableUtil->ClearEngineCallback(); });
}

void TMainForm::RebuildBtnClick(TObject*) {
  if (TableUtil == nullptr) return;
  Screen->SetCursor(crHourGlass);
  const ScopeExit resetCursor([] { Screen->SetCursor(crDefault); });
  RestartSession(*TableUtil);
  const std::string path = TablePath;
  // Each way that ends without a rebuilt table says so, rather than leaving the log on the
  // verdict that promised a repair.
  const auto reportFailed = [this] {
    StatusText = kRepairFailed;
    Memo1->Lines()->Add(StatusText);
  };
  TryFinally(
      [&] {
        const std::uint16_t session = TableUtil->SessionHandle;
        std::uint32_t level = 0;
        // Checked here: the table was just found repairable, so a failure now is an error.
        EngineCheck(VellVerifyTable(session, path.c_str(), kParadoxType, kVerifyTableName, 0, 0,
                                    &level));
        std::array<std::uint16_t, kCRTblGroupCount> counts{};
        if (VellGetCRTblDescCount(session, path.c_str(), &counts[0], &counts[1], &counts[2],
                                  &counts[3], &counts[4], &counts[5], &counts[6]) != 0) {
          reportFailed();
          return;
        }
        // A path cut to fit the descriptor would name another file; such a table is not rebuilt.
        if (path.size() > kDescriptorPathCapacity) {
          reportFailed();
          return;
        }

        CRTblDesc desc;
        std::memset(&desc, 0, sizeof desc);
        CopyField(desc.tablePath, path);
        CopyField(desc.tableType, kParadoxType);
        CopyField(desc.rebuildName, kRebuildTableName);
        // Released on every way out, also when a later one cannot be had.
        std::array<LowMemoryBuffer, kCRTblGroupCount> arrays;
        for (std::size_t g = 0; g < kCRTblGroupCount; ++g)
          arrays[g] = LowMemoryBuffer(counts[g] * kCRTblElementSize[g]);
        PlaceGroupArrays(desc, counts, arrays);

        if (VellFillCRTblDesc(session, &desc, path.c_str(), 0) != 0) {
          MessageDlg(kStructureError, TMsgDlgType::mtError, {TMsgDlgBtn::mbOK}, 0);
          reportFailed();
          return;
        }
        const bool rebuilt = VellRebuildTable(session, path.c_str(), kParadoxType,
                                              kBackupTableName, kKeyViolTableName,
                                              kProblemTableName, &desc) == 0;
        StatusText = rebuilt ? kRepairCompleted : kRepairFailed;
        Memo1->Lines()->Add(StatusText);
      },
      [&] { TableUtil->ClearEngineCallback(); });
}

void TMainForm::VerifyProc(TObject* Sender) {
  TryFinally([&] { VerifyBtnClick(Sender); },
             [&] {
               if (StatusText == kRepairing) RebuildBtnClick(Sender);
             });
}

void TMainForm::RepaintNow() { UpdateWindow(Handle()); }

void TMainForm::AwaitVerdict() {
  if (!StatusText.empty()) return;
  // Nothing that can run while the buttons are disabled writes a verdict, so one pass of the
  // wait is all it can give; after it the table gets the verdict that it could not be checked.
  Application->ProcessMessages();
  MessageBeep(MB_OK);
  if (!StatusText.empty()) return;
  StatusText = kCannotVerify;
  Memo1->Lines()->Add(StatusText);
}

void TMainForm::ExcecBtnClick(TObject* Sender) {
  ExcecBtn->SetEnabled(false);
  ExitBtn->SetEnabled(false);
  Label4->SetVisible(true);
  RepaintNow();
  AliasComboChange(Sender);
  const int count = TableCombo->Items()->Count();
  for (int i = 0; i < count; ++i) {
    TableCombo->SetItemIndex(i);
    const std::string table = TableCombo->Items()->Strings(i);
    Memo1->Lines()->Add(kHeaderOpen + table + kHeaderClose);
    TableComboChange(Sender);
    TryFinally(
        [&] {
          StatusText.clear();
          RepaintNow();
          VerifyProc(Sender);
        },
        [&] { AwaitVerdict(); });
  }
  ExcecBtn->SetEnabled(true);
  ExitBtn->SetEnabled(true);
  Label4->SetVisible(false);
  RepaintNow();
}
