// One press of Execute on the demo alias, end to end: the real window, the real engine on the
// demo's configuration file, the real table-utility library on the demo's damaged tables.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../main/WindowFixture.h"
#include "support/fixture_builder.h"
#include "paradox/table_file.h"
#include "vell32/vell32.h"

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;

namespace {

const char kChecking[] = ")検査中";
const char kOk[] = "検査ＯＫです。";
const char kRepairing[] = "自動修復します。";
const char kRepaired[] = "自動修復完了しました。";
const char kNotAutomatic[] = "自動修復不能です。";
const char kNotRepairable[] = "修復不能です。";

// What the demo's tables are made to be (demo/mkdemo.cpp), in the order the engine lists them.
struct Expected {
  const char* table;
  std::vector<std::string> firstRun;  // the lines after the table's header line
};
const std::vector<Expected> kDemo = {
    {"ARCHIVE.DB", {kNotRepairable}},
    {"CUSTOMER.DB", {kOk}},
    {"INVOICE.DB", {kRepairing, kRepaired}},
    {"ORDERS.DB", {kRepairing, kRepaired}},
    {"PAYMENT.DB", {kNotAutomatic}},
    {"PRODUCT.DB", {kOk}},
    {"SHIPMENT.DB", {kRepairing, kRepaired}},
    {"STOCK.DB", {kRepairing, kRepaired}},
};

bool Rebuilt(const Expected& e) { return e.firstRun.back() == kRepaired; }

std::vector<std::string> Header(const char* table) {
  return {std::string("*---------(") + table + kChecking};
}

std::uint32_t VerifyLevel(const std::string& dbPath) {
  std::uint16_t session = 0;
  EXPECT_EQ(VellInit(&session), 0);
  std::uint32_t level = 99;
  EXPECT_EQ(VellVerifyTable(session, dbPath.c_str(), "PARADOX", "VERIFY.DB", 0, 0, &level), 0)
      << dbPath;
  EXPECT_EQ(VellExit(session), 0);
  return level;
}

std::uint32_t RecordsIn(const std::string& dbPath) {
  px::TableFile table;
  if (!px::TableFile::open(dbPath, px::FileKind::kTable, table).ok()) return 0;
  std::uint32_t n = 0;
  table.forEachRecord([&](const auto&, const auto&) { ++n; return true; });
  return n;
}

// The one folder of the table's rebuilds (there is one rebuild per run that repaired it).
std::vector<fs::path> RebuildFolders(const fs::path& dir, const std::string& table) {
  std::vector<fs::path> folders;
  const fs::path tableFolder = dir / "Recovery" / table;
  if (!fs::exists(tableFolder)) return folders;
  for (const auto& entry : fs::directory_iterator(tableFolder))
    if (entry.is_directory() && entry.path().filename().string().rfind("rebuild-", 0) == 0)
      folders.push_back(entry.path());
  return folders;
}

class ExecuteRun : public WindowTest {
 protected:
  void SetUp() override {
    demo_ = scratch_.file("demo");
    const std::string command = std::string(MKDEMO_PATH) + " '" + demo_ + "' >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    orvaDat_ = fs::path(demo_) / "OrvaDat";
    for (const auto& entry : fs::directory_iterator(orvaDat_))
      if (entry.is_regular_file())
        originals_[entry.path().filename().string()] = px::fixtures::readAll(entry.path().string());
    setenv("NARV_CONFIG", (demo_ + "/narv.conf").c_str(), 1);
    Open();
  }

  void PressExecute() {
    ASSERT_TRUE(form_->ExcecBtn->Enabled());
    UserClick(form_->ExcecBtn);
  }

  std::string demo_;
  fs::path orvaDat_;
  std::map<std::string, std::vector<std::uint8_t>> originals_;
};

TEST_F(ExecuteRun, RepairsWhatCanBeRepairedAndKeepsTheOriginals) {
  // The operator picked another alias; the run works on OrvaDat all the same.
  UserSelect(form_->AliasCombo, 0);
  PressExecute();

  std::vector<std::string> expected;
  for (const Expected& e : kDemo) {
    for (const std::string& line : Header(e.table)) expected.push_back(line);
    for (const std::string& line : e.firstRun) expected.push_back(line);
  }
  EXPECT_THAT(Log(), ElementsAreArray(expected));
  EXPECT_THAT(BoxTexts(), ::testing::IsEmpty());
  EXPECT_FALSE(Locked());
  EXPECT_FALSE(form_->Label4->Visible());
  EXPECT_EQ(Utf8(form_->AliasCombo->Text()), "OrvaDat");
  EXPECT_EQ(Utf8(TablePath), orvaDat_.string() + "\\STOCK.DB");

  for (const Expected& e : kDemo) {
    SCOPED_TRACE(e.table);
    const std::string db = (orvaDat_ / e.table).string();
    const std::vector<fs::path> rebuilds = RebuildFolders(orvaDat_, e.table);
    if (!Rebuilt(e)) {
      EXPECT_TRUE(rebuilds.empty());
      EXPECT_EQ(px::fixtures::readAll(db), originals_[e.table]) << "not rebuilt, so unchanged";
      continue;
    }
    EXPECT_EQ(VerifyLevel(db), 0u);
    ASSERT_EQ(rebuilds.size(), 1u);
    EXPECT_EQ(px::fixtures::readAll((rebuilds[0] / "Backup.Db").string()), originals_[e.table])
        << "the backup is the original, byte for byte";
  }

  // The demo's record counts survive: every record of the tables that lost none, and all but the
  // one duplicate of INVOICE, which waits in the key-violation table.
  EXPECT_EQ(RecordsIn((orvaDat_ / "ORDERS.DB").string()), 900u);
  EXPECT_EQ(RecordsIn((orvaDat_ / "STOCK.DB").string()), 300u);
  EXPECT_EQ(RecordsIn((orvaDat_ / "SHIPMENT.DB").string()), 700u);
  EXPECT_EQ(RecordsIn((orvaDat_ / "INVOICE.DB").string()), 399u);
  const std::vector<fs::path> invoice = RebuildFolders(orvaDat_, "INVOICE.DB");
  ASSERT_EQ(invoice.size(), 1u);
  EXPECT_EQ(RecordsIn((invoice[0] / "KEYVIOL.DB").string()), 1u);
}

TEST_F(ExecuteRun, ASecondRunFindsTheRepairedTablesHealthyAndAppends) {
  PressExecute();
  const std::vector<std::string> first = Log();
  PressExecute();

  std::vector<std::string> expected = first;
  for (const Expected& e : kDemo) {
    for (const std::string& line : Header(e.table)) expected.push_back(line);
    if (Rebuilt(e))
      expected.push_back(kOk);
    else
      expected.push_back(e.firstRun.front());
  }
  EXPECT_THAT(Log(), ElementsAreArray(expected));
  for (const Expected& e : kDemo) {
    if (Rebuilt(e)) {
      EXPECT_EQ(RebuildFolders(orvaDat_, e.table).size(), 1u) << e.table << ": nothing left to rebuild";
    }
  }
  EXPECT_FALSE(Locked());
}

}  // namespace
