/*
 * Sets up the fixture for the window tests. Configure writes an engine configuration file in a
 * scratch directory and points NARV_CONFIG at it, and TableDir makes empty table files. Open
 * creates and shows the main form, and Close destroys it and stops the engine. The readers convert
 * the memo lines, combo items and shown box texts from code page 932 to UTF-8. Configure must come
 * before Open, and the destructor closes any form still open.
 */
#include "WindowFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "codepage/codepage.h"
#include "platform/DBTables.h"
#include "platform/Forms.h"

WindowTest::WindowTest() {
  StatusText.clear();
  TablePath.clear();
  configPath_ = scratch_.file("narv.conf");
}

WindowTest::~WindowTest() {
  Close();
  unsetenv("NARV_CONFIG");
}

void WindowTest::Configure(const std::vector<AliasEntry>& aliases) {
  // Truncating means a second Configure replaces the earlier aliases instead of adding to them.
  std::ofstream out(configPath_, std::ios::trunc);
  out << "# written by the window tests\n";
  for (const AliasEntry& a : aliases)
    out << "[" << a.name << "]\nTYPE = " << a.type << "\nPATH = " << a.path << "\n";
  out.close();
  // The overwrite flag of 1 makes a later call point the engine at the file again.
  setenv("NARV_CONFIG", configPath_.c_str(), 1);
}

std::string WindowTest::TableDir(const std::string& name, const std::vector<std::string>& files) {
  const std::string dir = scratch_.file(name);
  std::filesystem::create_directories(dir);
  // Each file gets a single zero byte; only its name matters to the engine.
  for (const std::string& f : files) std::ofstream(dir + "/" + f).put('\0');
  return dir;
}

void WindowTest::Open() {
  // An ASSERT here returns early, so calling Open twice without Close fails the test.
  ASSERT_EQ(form_, nullptr);
  Application->CreateForm(form_);
  ASSERT_NE(form_, nullptr);
  // As the message loop does first: the window is shown and gets its first paint.
  form_->Show();
  Application->ProcessMessages();
}

void WindowTest::Close() {
  // Close does nothing the second time, so the destructor's call after a test's own Close is
  // harmless.
  if (form_ == nullptr) return;
  Application->DestroyForms();
  form_ = nullptr;
  // The forms are destroyed first, so FormDestroy runs before the engine is stopped.
  StopDatabaseEngine();
}

std::string WindowTest::Utf8(const std::string& cp932) {
  // Bytes that are not valid code page 932 become a marker string, so the mismatch shows up in an
  // assertion instead of an exception.
  return codepage::cp932ToUtf8(cp932).value_or("<not code page 932>");
}

std::string WindowTest::Cp932(const std::string& utf8) {
  return codepage::utf8ToCp932(utf8).value_or("<not representable>");
}

std::vector<std::string> WindowTest::Log() const {
  std::vector<std::string> lines;
  const TStrings* memo = form_->Memo1->Lines();
  for (int i = 0; i < memo->Count(); ++i) lines.push_back(Utf8(memo->Strings(i)));
  return lines;
}

std::vector<std::string> WindowTest::Items(const TComboBox* combo) const {
  std::vector<std::string> items;
  for (int i = 0; i < combo->Items()->Count(); ++i) items.push_back(Utf8(combo->Items()->Strings(i)));
  return items;
}

std::vector<std::string> WindowTest::BoxTexts() const {
  std::vector<std::string> texts;
  for (const ShownBox& shown : boxes_.Shown()) texts.push_back(Utf8(shown.box.text));
  return texts;
}

bool WindowTest::Locked() const {
  const bool locked = !form_->ExcecBtn->Enabled();
  // Checks that the Exit button and Label4 agree with Execute, so a partial lock fails the test
  // while the Execute state is still returned.
  EXPECT_EQ(!form_->ExitBtn->Enabled(), locked);
  EXPECT_EQ(form_->Label4->Visible(), locked);
  return locked;
}

std::vector<std::string> TableLines(const std::string& table,
                                    const std::vector<std::string>& lines) {
  // For example, TableLines("A.DB", {"検査ＯＫです。"}) gives "*---------(A.DB)検査中" followed by that
  // verdict.
  std::vector<std::string> all = {"*---------(" + table + ")検査中"};
  all.insert(all.end(), lines.begin(), lines.end());
  return all;
}
