// Table listing: the tables of an alias's directory, or of a directory named directly.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "NarvTestSupport.h"

namespace narvtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class TableList : public EngineTest {
 protected:
  void SetUp() override {
    data_ = scratch_.folder("data");
    // Server shares OrvaDat's directory but has another TYPE, so a refusal there comes from the
    // type alone. Gone names a directory that is never created.
    ASSERT_EQ(start("[OrvaDat]\nTYPE = STANDARD\nPATH = " + data_.string() +
                    "\n[Server]\nTYPE = INTRBASE\nPATH = " + data_.string() +
                    "\n[Gone]\nTYPE = STANDARD\nPATH = " + scratch_.file("gone") + "\n"),
              0);
    // Every test lists through this session; the fixture's TearDown stops the engine, which ends
    // it.
    ASSERT_EQ(NarvOpenSession("Session1", &session_), 0);
  }

  // Only the file name matters to the listing; the content is not a real table's.
  void table(const std::string& fileName) { scratch_.write("data/" + fileName, "table bytes"); }

  // "name.extension" (or "name" when the extension is empty) of every record, UTF-8.
  std::vector<std::string> list(const std::string& database, const char* pattern = "*.*",
                                int32_t extensions = 1) {
    NarvHandle handle = 0;
    status_ = NarvListTables(session_, database.c_str(), pattern, extensions, 0, &handle);
    std::vector<std::string> out;
    // On failure the list is empty and status_ keeps the result for the test to check.
    if (status_ != 0) return out;
    EXPECT_NE(handle, 0u);
    NarvTableDesc record;
    while (NarvFetchNext(handle, 0, &record, nullptr) == 0) {
      std::string shown = utf8(field(record.name));
      // With extensions off the field is empty and only the name is shown.
      if (record.extension[0] != '\0') shown += "." + field(record.extension);
      out.push_back(shown);
    }
    EXPECT_EQ(NarvCloseList(&handle), 0);
    EXPECT_EQ(handle, 0u);
    return out;
  }

  fs::path data_;
  NarvHandle session_ = 0;
  NarvResult status_ = 0;
};

TEST_F(TableList, ParadoxAndDbaseFilesInAnyLetterCaseAreListedSortedAsOnDisk) {
  // Only .db and .dbf in any letter case count. Left out are notes.txt, ORDERS.MB, ORDERS.PX,
  // index.dbx, db without a dot, and ARCHIVE.DB.bak, whose last extension is bak.
  for (const char* name : {"orders.db", "CUSTOMER.DB", "Parts.Db", "ledger.dBf", "ITEMS.DBF", "B.DB",
                           "a.db", "notes.txt", "ORDERS.MB", "ORDERS.PX", "index.dbx", "db", "ARCHIVE.DB.bak"})
    table(name);
  // Byte order: upper-case letters come before lower-case ones.
  EXPECT_THAT(list("OrvaDat"),
              ElementsAre("B.DB", "CUSTOMER.DB", "ITEMS.DBF", "Parts.Db", "a.db", "ledger.dBf", "orders.db"));
  EXPECT_EQ(status_, 0);
}

TEST_F(TableList, SameNameWithBothExtensionsIsTwoTables) {
  table("STOCK.DBF");
  table("STOCK.DB");
  // STOCK.DB sorts first because it is a byte prefix of STOCK.DBF.
  EXPECT_THAT(list("OrvaDat"), ElementsAre("STOCK.DB", "STOCK.DBF"));
  // Without extensions the two entries carry the bare name.
  EXPECT_THAT(list("OrvaDat", "*.*", 0), ElementsAre("STOCK", "STOCK"));
}

TEST_F(TableList, DirectoriesHiddenNamesAndLinksToNothingAreNoTables) {
  table("REAL.DB");
  scratch_.folder("data/FOLDER.DB");
  table(".db");
  fs::create_symlink(scratch_.file("missing.db"), data_ / "DANGLING.DB");
  fs::create_symlink(data_ / "REAL.DB", data_ / "LINKED.DB");
  // The directory FOLDER.DB, the dot-name .db and the dangling link are skipped. A link to a
  // regular file counts, under the link's own name.
  EXPECT_THAT(list("OrvaDat"), ElementsAre("LINKED.DB", "REAL.DB"));
}

TEST_F(TableList, JapaneseTableNamesComeInCodePage932) {
  table("受注.DB");
  table("顧客台帳.db");
  table("ｶﾅ.DB");  // half-width katakana: one byte each in code page 932
  NarvHandle handle = 0;
  // Read without conversion, so the names are compared as the raw code-page-932 bytes the engine
  // hands out.
  ASSERT_EQ(NarvListTables(session_, "OrvaDat", "*.*", 1, 0, &handle), 0);
  std::vector<std::string> raw;
  NarvTableDesc record;
  while (NarvFetchNext(handle, 0, &record, nullptr) == 0) raw.push_back(field(record.name));
  NarvCloseList(&handle);
  // Sorted by the code-page-932 bytes: 顧 (0x8c ..) < 受 (0x8e ..) < ｶ (0xb6).
  EXPECT_THAT(raw, ElementsAre(cp932("顧客台帳"), cp932("受注"), cp932("ｶﾅ")));
}

TEST_F(TableList, AFileNameThatCodePage932CannotHoldFailsTheListingAndIsNamed) {
  table("GOOD.DB");
  table("caf\xc3\xa9.DB");
  // One unrepresentable name fails the whole listing, so GOOD.DB is not returned either; the entry
  // shows the offending character as '?'.
  EXPECT_THAT(list("OrvaDat"), IsEmpty());
  EXPECT_EQ(status_, code(mervo::Code::kNotRepresentable));
  const std::string entries = joined(entriesUtf8(status_));
  EXPECT_THAT(entries, HasSubstr(data_.string() + "/caf?.DB"));
  EXPECT_THAT(entries, HasSubstr("ファイル名をコードページ932で表せません"));
  // Removed so the next case meets only its own bad name.
  fs::remove(data_ / "caf\xc3\xa9.DB");
  // U+2212 has a code-page-932 code, but that code reads back as U+FF0D: the program could not
  // name this file again.
  table("a\xe2\x88\x92" "b.DB");
  EXPECT_THAT(list("OrvaDat"), IsEmpty());
  EXPECT_EQ(status_, code(mervo::Code::kNotRepresentable));
  EXPECT_THAT(joined(entriesUtf8(status_)), HasSubstr(data_.string() + "/a?b.DB"));
  fs::remove(data_ / "a\xe2\x88\x92" "b.DB");
  // Files that are not tables do not count, whatever their names.
  table("caf\xc3\xa9.txt");
  // With only a non-table file left bearing an unrepresentable name, the listing succeeds.
  EXPECT_THAT(list("OrvaDat"), ElementsAre("GOOD.DB"));
}

TEST_F(TableList, PatternsMatchTheWholeFileNameInAnyLetterCase) {
  for (const char* name : {"ORDERS.DB", "orders2.db", "CUST.DBF", "ORD.DB"}) table(name);
  struct Case {
    const char* pattern;
    std::vector<std::string> expected;
  };
  const Case kCases[] = {
      {"*.*", {"CUST.DBF", "ORD.DB", "ORDERS.DB", "orders2.db"}},
      {"*", {"CUST.DBF", "ORD.DB", "ORDERS.DB", "orders2.db"}},
      {"", {"CUST.DBF", "ORD.DB", "ORDERS.DB", "orders2.db"}},
      {"*.db", {"ORD.DB", "ORDERS.DB", "orders2.db"}},
      {"*.DBF", {"CUST.DBF"}},
      {"ord*.db", {"ORD.DB", "ORDERS.DB", "orders2.db"}},
      {"ORD???.DB", {"ORDERS.DB"}},
      {"ORD?.DB", {}},
      {"orders.db", {"ORDERS.DB"}},
      {"*S*.*", {"CUST.DBF", "ORDERS.DB", "orders2.db"}},
      {"*2.*", {"orders2.db"}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pattern);
    // Compared as vectors, so the order counts too.
    EXPECT_EQ(list("OrvaDat", c.pattern), c.expected);
    EXPECT_EQ(status_, 0);
  }
  // '?' stands for one character, also a double-byte one.
  table("受注.DB");
  // Patterns are passed as code page 932; each '?' here covers one double-byte character of 受注.
  EXPECT_EQ(list("OrvaDat", cp932("??.DB").c_str()), std::vector<std::string>{"受注.DB"});
  EXPECT_EQ(list("OrvaDat", cp932("受?.db").c_str()), std::vector<std::string>{"受注.DB"});
}

TEST_F(TableList, AnAliasWithoutTablesGivesAnEmptyList) {
  table("README.txt");
  EXPECT_THAT(list("OrvaDat"), IsEmpty());
  EXPECT_EQ(status_, 0);
}

TEST_F(TableList, ADirectoryThatDoesNotExistIsAnErrorNotAnEmptyList) {
  const std::string gone = scratch_.file("gone");
  const std::string file = scratch_.write("plain.DB", "x");
  struct Case {
    const char* name;
    std::string database;
    std::string named;
  };
  const Case kCases[] = {
      {"alias whose directory is gone", "Gone", gone},
      {"directory named directly", gone, gone},
      {"a file, not a directory", file, file},
  };
  // An alias whose directory is gone, a missing path given directly and a regular file all give
  // kDirectoryNotFound, not empty lists, and the entry names the path.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(list(c.database), IsEmpty());
    EXPECT_EQ(status_, code(mervo::Code::kDirectoryNotFound));
    EXPECT_THAT(joined(entriesUtf8(status_)), HasSubstr(c.named + ": ディレクトリがありません"));
  }
}

TEST_F(TableList, ANameWithASeparatorIsADirectory) {
  table("ORDERS.DB");
  scratch_.write("other/CUST.DB", "x");
  // The full path of data_ contains '/', so it is taken as a directory rather than as an alias
  // name.
  EXPECT_THAT(list(data_.string()), ElementsAre("ORDERS.DB"));
  // A backslash separates too, as in the paths the program builds.
  std::string backslashed = scratch_.file("other");
  for (char& c : backslashed)
    if (c == '/') c = '\\';
  // The scratch path with every '/' turned into '\' still finds the other directory.
  EXPECT_THAT(list(backslashed), ElementsAre("CUST.DB"));
  EXPECT_EQ(status_, 0);
}

TEST_F(TableList, TheEmptyNameIsTheCurrentDirectory) {
  table("HERE.DB");
  const fs::path before = fs::current_path();
  // The current directory is changed only around the call and restored before the checks.
  fs::current_path(data_);
  const std::vector<std::string> tables = list("");
  fs::current_path(before);
  EXPECT_THAT(tables, ElementsAre("HERE.DB"));
  EXPECT_EQ(status_, 0);
}

TEST_F(TableList, AnAliasOfAnotherTypeOrAnUnknownAliasCannotBeListed) {
  table("ORDERS.DB");
  // A TYPE other than STANDARD is refused as an argument error, and the entry quotes the alias
  // with its type.
  EXPECT_THAT(list("Server"), IsEmpty());
  EXPECT_EQ(status_, code(mervo::Code::kInvalidArgument));
  EXPECT_THAT(joined(entriesUtf8(status_)), HasSubstr("\"Server\" (TYPE = INTRBASE)"));
  // Alias lookup is case-sensitive: orvadat is unknown even though OrvaDat exists.
  EXPECT_THAT(list("orvadat"), IsEmpty());
  EXPECT_EQ(status_, code(mervo::Code::kUnknownAlias));
  EXPECT_THAT(joined(entriesUtf8(status_)), HasSubstr("\"orvadat\""));
}

TEST_F(TableList, ArgumentsTheEngineDoesNotTake) {
  NarvHandle handle = 0;
  // A reserved argument other than 0, a null database name and a null out pointer are argument
  // errors. An unknown session number is an invalid handle. None of these calls sets handle.
  EXPECT_EQ(NarvListTables(session_, "OrvaDat", "*.*", 1, 1, &handle), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvListTables(session_, nullptr, "*.*", 1, 0, &handle), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvListTables(session_, "OrvaDat", "*.*", 1, 0, nullptr), code(mervo::Code::kInvalidArgument));
  EXPECT_EQ(NarvListTables(session_ + 1000, "OrvaDat", "*.*", 1, 0, &handle), code(mervo::Code::kInvalidHandle));
  EXPECT_EQ(handle, 0u);
}

}  // namespace
}  // namespace narvtest
