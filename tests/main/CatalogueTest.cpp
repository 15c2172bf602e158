// Alias and table choice on the real engine: what the lists offer, which alias wins, the table
// path, and what stays when the engine refuses.
#include <filesystem>

#include "WindowFixture.h"
#include "engine/Engine.h"
#include "platform/Classes.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace {

// Exactly 32 bytes, filling the name field, and it is still offered in full.
const char k32ByteName[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";

class Catalogue : public WindowTest {};

// Only the type spelled exactly STANDARD counts, with no other letter case, prefix or extension;
// the list keeps the engine's configuration order rather than sorting, nothing is selected, no
// tables are listed and the path is empty.
TEST_F(Catalogue, OnlyStandardAliasesAreOfferedInEngineOrder) {
  const std::string dir = TableDir("d", {});
  Configure({{"Zeta", "STANDARD", dir},
             {"Remote", "SERVER", dir},
             {"Lower", "standard", dir},
             {"Longer", "STANDARDX", dir},
             {"Short", "STANDAR", dir},
             {k32ByteName, "STANDARD", dir},
             {"売上", "STANDARD", dir},
             {"OrvaDat", "STANDARD", dir},
             {"Alpha", "STANDARD", dir}});
  Open();
  EXPECT_THAT(Items(form_->AliasCombo),
              ElementsAre("Zeta", k32ByteName, "売上", "OrvaDat", "Alpha"));
  EXPECT_EQ(form_->AliasCombo->ItemIndex(), -1);
  EXPECT_THAT(Items(form_->TableCombo), IsEmpty());
  EXPECT_EQ(TablePath, "");
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

// Having nothing to offer raises no error box and leaves the window unlocked.
TEST_F(Catalogue, NoStandardAliasOpensWithBothListsEmpty) {
  Configure({{"Remote", "SERVER", TableDir("d", {})}});
  Open();
  EXPECT_THAT(Items(form_->AliasCombo), IsEmpty());
  EXPECT_THAT(Items(form_->TableCombo), IsEmpty());
  EXPECT_THAT(BoxTexts(), IsEmpty());
  EXPECT_FALSE(Locked());
}

// The tables as the engine itself lists them, for comparing the order.
std::vector<std::string> EngineListing(TSession* session, const std::string& alias) {
  TStringList list;
  session->ListTableNames(alias, "*.*", true, false, &list);
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Strings(i));
  return names;
}

// Picking another alias snaps back to OrvaDat; its list takes .DB and .DBF files in any letter
// case but not notes.txt, nothing is selected, and the earlier path is cleared.
TEST_F(Catalogue, ChangingTheAliasKeepsToOrvaDatWhenItExists) {
  const std::string orva = TableDir("orva", {"B.DB", "a.db", "C.DBF", "notes.txt"});
  Configure({{"Other", "STANDARD", TableDir("other", {"X.DB"})},
             {"OrvaDat", "STANDARD", orva}});
  Open();
  TablePath = "before";
  UserSelect(form_->AliasCombo, 0);  // the operator picks "Other"
  EXPECT_EQ(form_->AliasCombo->Text(), "OrvaDat");
  EXPECT_THAT(Items(form_->TableCombo), ElementsAreArray(EngineListing(form_->Session1, "OrvaDat")));
  EXPECT_THAT(Items(form_->TableCombo), ::testing::UnorderedElementsAre("B.DB", "a.db", "C.DBF"));
  EXPECT_EQ(form_->TableCombo->ItemIndex(), -1);
  EXPECT_EQ(TablePath, "");
  EXPECT_THAT(BoxTexts(), IsEmpty());
}

TEST_F(Catalogue, WithoutOrvaDatTheOperatorsChoiceStands) {
  // Names that differ from "OrvaDat" in letter case or by added characters do not count.
  Configure({{"orvadat", "STANDARD", TableDir("lower", {"L.DB"})},
             {"OrvaDat2", "STANDARD", TableDir("two", {"T.DB"})},
             {"OrvaDa", "STANDARD", TableDir("short", {"S.DB"})}});
  Open();
  // Picking out of sequence shows each choice stands on its own, not carried over from the one
  // before.
  for (int pick : {1, 0, 2}) {
    SCOPED_TRACE(pick);
    UserSelect(form_->AliasCombo, pick);
    EXPECT_EQ(form_->AliasCombo->ItemIndex(), pick);
    const std::string table = std::vector<std::string>{"L.DB", "T.DB", "S.DB"}[pick];
    EXPECT_THAT(Items(form_->TableCombo), ElementsAre(table));
  }
}

TEST_F(Catalogue, NoAliasChosenListsTheCurrentDirectory) {
  // The empty alias name is taken as a directory: the current one.
  const std::string here = TableDir("here", {"HERE.DB"});
  Configure({{"Other", "STANDARD", TableDir("other", {"X.DB"})}});
  Open();
  const std::string previous = std::filesystem::current_path();
  // The working directory is restored before any expectation is checked, so a failure here cannot
  // leave later tests in the wrong directory.
  std::filesystem::current_path(here);
  TablePath = "before";
  form_->AliasComboChange(nullptr);
  std::filesystem::current_path(previous);
  EXPECT_EQ(form_->AliasCombo->ItemIndex(), -1);
  EXPECT_THAT(Items(form_->TableCombo), ElementsAre("HERE.DB"));
  EXPECT_EQ(TablePath, "");
}

TEST_F(Catalogue, AnAliasWithoutTablesListsNothing) {
  Configure({{"OrvaDat", "STANDARD", TableDir("empty", {"readme.txt"})}});
  Open();
  TablePath = "before";
  // The path is cleared even when the alias has no tables to list.
  form_->AliasComboChange(nullptr);
  EXPECT_THAT(Items(form_->TableCombo), IsEmpty());
  EXPECT_EQ(TablePath, "");
}

struct PathCase {
  const char* name;
  std::string directory;  // the alias's PATH as configured
  // An index into the listed tables, or -1 when none is selected.
  int table;              // index into the listed tables, -1 for none selected
  std::string expected;
};

// The path is the directory, a backslash and the table name: for example "C:\DATA\" with "A.DB"
// gives "C:\DATA\\A.DB", and with no table it is the directory and a lone backslash.
TEST_F(Catalogue, TablePathIsDirectoryBackslashTable) {
  const std::string orva = TableDir("orva", {"A.DB"});
  const PathCase cases[] = {
      {"directory and table", orva, 0, orva + "\\A.DB"},
      // The backslash goes in even after one that ends the directory.
      {"directory ending in a backslash", "C:\\DATA\\", 0, "C:\\DATA\\\\A.DB"},
      {"no table selected", orva, -1, orva + "\\"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    Configure({{"OrvaDat", "STANDARD", c.directory}});
    Open();
    // The list is filled by hand, so A.DB sits at index 0 even for C:\DATA\, which is never read.
    form_->TableCombo->Items()->Clear();
    form_->TableCombo->Items()->Add("A.DB");
    form_->AliasCombo->SetItemIndex(0);
    form_->TableCombo->SetItemIndex(c.table);
    form_->TableComboChange(nullptr);
    EXPECT_EQ(TablePath, c.expected);
    // Closed before the next case configures and opens the window again.
    Close();
  }
}

TEST_F(Catalogue, SelectingATableSetsThePath) {
  const std::string orva = TableDir("orva", {"A.DB", "B.DB"});
  Configure({{"OrvaDat", "STANDARD", orva}});
  Open();
  UserSelect(form_->AliasCombo, 0);
  // Looked up by name because the listing order is the engine's.
  const int b = form_->TableCombo->Items()->IndexOf("B.DB");
  ASSERT_GE(b, 0);
  UserSelect(form_->TableCombo, b);
  EXPECT_EQ(TablePath, orva + "\\B.DB");
}

TEST_F(Catalogue, ATableListThatFailsLeavesTheListEmptyAndThePathAsItWas) {
  const std::string good = TableDir("good", {"G.DB"});
  Configure({{"Good", "STANDARD", good}, {"Gone", "STANDARD", scratch_.file("not-there")}});
  Open();
  UserSelect(form_->AliasCombo, 0);
  UserSelect(form_->TableCombo, 0);
  ASSERT_EQ(TablePath, good + "\\G.DB");

  // A listing that fails shows one error box with the application title, the error icon and the
  // missing directory in its text; the table list is empty, the alias stays "Gone" since no
  // OrvaDat exists here, and the path keeps the table chosen before.
  UserSelect(form_->AliasCombo, 1);
  ASSERT_EQ(boxes_.Shown().size(), 1u);
  EXPECT_EQ(boxes_.Shown()[0].box.caption, Application->Title());
  EXPECT_EQ(boxes_.Shown()[0].box.icon, BoxIcon::Error);
  EXPECT_THAT(Utf8(boxes_.Shown()[0].box.text), ::testing::HasSubstr("not-there"));
  EXPECT_THAT(Items(form_->TableCombo), IsEmpty());
  EXPECT_EQ(form_->AliasCombo->Text(), "Gone");
  EXPECT_EQ(TablePath, good + "\\G.DB");
}

TEST_F(Catalogue, DescribingNoAliasRaisesAndKeepsThePath) {
  Configure({{"Other", "STANDARD", TableDir("other", {"X.DB"})}});
  Open();
  TablePath = "kept";
  try {
    // With no alias chosen the empty name is described, the engine refuses, and the exception
    // reaches the caller before TablePath is touched.
    form_->TableComboChange(nullptr);
    ADD_FAILURE() << "describing the empty alias name succeeded";
  } catch (const EDBEngineError& e) {
    EXPECT_NE(e.ErrorCode(), 0);
  }
  EXPECT_EQ(TablePath, "kept");
}

}  // namespace
