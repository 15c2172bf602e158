// The command-line tool as an operator and a script use it: exit bits, what goes to which stream,
// the operator's language, what -n leaves alone, the JSON document, -j and -r.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "paradox/file_io.h"
#include "paradox/header.h"
#include "support/fixture_builder.h"
#include "support/message_catalogue.h"
#include "tool_run.h"
#include "vell32/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace fx = px::fixtures;

using tooltest::ToolRun;
using tooltest::vell;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every entry under dir, folders included, with the bytes of files and their modification time.
std::map<std::string, std::string> treeOf(const std::string& dir) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_directory()) {
      tree[rel + "/"] = "";
    } else {
      tree[rel] =
          slurp(e.path().string()) + "@" + std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
    }
  }
  return tree;
}

// A directory with a healthy keyed table (ORDERS) and an unkeyed one (NOTES) whose block 2 is cut
// from the chain: level 1, every record kept by a rebuild.
struct RepairableFolder {
  fx::ScratchDir dir;
  RepairableFolder() {
    vt::buildOrders(dir.path());
    const fx::BuiltTable notes = vt::buildNotes(dir.path());
    EXPECT_TRUE(fx::unlinkBlock(notes.dbPath, 2).ok());
  }
  std::string path() const { return quoted(dir.path()); }
};

// A file of zeros where a table should be: level 4, nothing to repair.
void addWipedTable(const fx::ScratchDir& dir) {
  const std::vector<std::uint8_t> zeros(4096, 0);
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), dir.file("WIPED.DB"), zeros, px::CreateMode::kNew, false).ok());
}

TEST(VellTool, ExitBitsAddUpOverTheTablesOfARun) {
  fx::ScratchDir healthy;
  vt::buildOrders(healthy.path());
  EXPECT_EQ(vell("verify " + quoted(healthy.path())).exit, 0);

  RepairableFolder repairable;
  EXPECT_EQ(vell("verify -q " + repairable.path()).exit, 1);

  RepairableFolder mixed;
  addWipedTable(mixed.dir);
  // Damage a rebuild repairs (1) and damage it cannot (4), in one run: neither hides the other.
  EXPECT_EQ(vell("verify -q " + mixed.path()).exit, 1 | 4);
  EXPECT_EQ(vell("rebuild -q " + mixed.path()).exit, 1 | 4);
  EXPECT_EQ(vell("verify -q " + mixed.path()).exit, 4) << "NOTES.DB is repaired now";

  fx::ScratchDir duplicates;
  const fx::BuiltTable orders = vt::buildOrders(duplicates.path());
  ASSERT_TRUE(fx::duplicateKey(orders.dbPath, 3, 7).ok());
  EXPECT_EQ(vell("verify -q " + quoted(duplicates.path())).exit, 1 | 2) << "a rebuild would set a record aside";
  EXPECT_EQ(vell("rebuild -q " + quoted(duplicates.path())).exit, 1 | 2) << "a record was set aside";

  fx::ScratchDir empty;
  const ToolRun none = vell("verify " + quoted(empty.path()));
  EXPECT_EQ(none.exit, 8) << "a folder without tables is no success";
  EXPECT_TRUE(contains(none.err, "no Paradox table found")) << none.err;
  EXPECT_EQ(vell("verify " + quoted(healthy.file("MISSING.DB"))).exit, 8);
  EXPECT_EQ(vell("verify " + quoted(healthy.file("MISSING.DB")) + " " + repairable.path()).exit, 8 | 1);
}

TEST(VellTool, UsageErrorsNameWhatIsWrong) {
  const struct {
    const char* args;
    const char* says;
  } cases[] = {
      {"", "no command given"},
      {"frobnicate /tmp", "unknown command 'frobnicate'"},
      {"verify --frob /tmp", "unknown option '--frob'"},
      {"verify /tmp --findings", "option '--findings' needs a number"},
      {"verify --findings /tmp", "option '--findings=/tmp' needs a number"},
      {"verify --findings=many /tmp", "option '--findings=many' needs a number"},
      {"verify --quiet=yes /tmp", "option '--quiet' takes no value"},
      {"verify -j 0 /tmp", "option '-j' needs at least 1"},
      {"rebuild -n /tmp", "option '-n' is for verify only"},
      {"verify --structure-from /tmp/A.DB /tmp", "option '--structure-from' is for rebuild only"},
      {"rebuild --structure-from /tmp/A.DB /tmp /var", "option '--structure-from' takes one table to rebuild"},
      {"rebuild /tmp --structure-from", "option '--structure-from' needs a table"},
      {"verify", "no table or directory given"},
  };
  for (const auto& c : cases) {
    const ToolRun r = vell(c.args);
    EXPECT_EQ(r.exit, 16) << c.args;
    EXPECT_TRUE(contains(r.err, c.says)) << c.args << ": " << r.err;
    EXPECT_TRUE(contains(r.err, "vell --help")) << c.args;
    EXPECT_EQ(r.out, "") << c.args << ": the usage error goes to standard error only";
  }
  const ToolRun help = vell("--help");
  EXPECT_EQ(help.exit, 0);
  EXPECT_TRUE(contains(help.out, "exit status")) << help.out;
}

TEST(VellTool, VerdictsGoToStandardOutputAndErrorsToStandardError) {
  RepairableFolder folder;
  const ToolRun r = vell("verify --findings=1 " + folder.path() + " " + quoted(folder.dir.file("MISSING.DB")));
  EXPECT_TRUE(contains(r.out, "NOTES.DB: level 1")) << r.out;
  EXPECT_TRUE(contains(r.out, "ORDERS.DB: level 0")) << r.out;
  EXPECT_TRUE(contains(r.out, "Recovery/NOTES.DB/verify/VERIFY.DB")) << r.out;
  EXPECT_TRUE(contains(r.out, "... and ")) << "--findings=1 cuts the list: " << r.out;
  EXPECT_TRUE(
      contains(r.out, "3 tables: 1 at level 0, 1 at level 1, 0 at level 2, 0 at level 3, 0 at level 4, 1 failed"))
      << "the summary counts every table: " << r.out;
  // The block no chain reaches still holds 9 of NOTES's 40 records, and a rebuild keeps them.
  EXPECT_TRUE(contains(r.out, "NOTES.DB: level 1 (a rebuild repairs it, keeping every record), 40 records")) << r.out;
  EXPECT_TRUE(contains(r.out, "records: 100 kept, 0 set aside, 0 lost")) << r.out;
  EXPECT_FALSE(contains(r.out, "MISSING")) << r.out;
  EXPECT_TRUE(contains(r.err, "MISSING.DB: cannot check")) << r.err;

  const ToolRun none = vell("verify --findings 0 " + folder.path());
  EXPECT_FALSE(contains(none.out, "  [")) << "--findings 0 prints none: " << none.out;
}

TEST(VellTool, DirectoriesGiveTheirTablesAndReportDbaseFiles) {
  fx::ScratchDir top;
  vt::buildNotes(top.path());
  const std::string sub = top.folder("branch");
  vt::buildOrders(sub);
  top.write("LEGACY.DBF", "not ours");
  ASSERT_EQ(vell("verify -q " + quoted(top.path())).exit, 0);  // makes top/Recovery/...

  const ToolRun flat = vell("verify -q " + quoted(top.path()));
  EXPECT_TRUE(contains(flat.out, "LEGACY.DBF: not a Paradox table")) << flat.out;
  EXPECT_FALSE(contains(flat.out, "branch/ORDERS.DB")) << "no subfolders without -r: " << flat.out;

  const ToolRun deep = vell("verify -q -r " + quoted(top.path()));
  EXPECT_EQ(deep.exit, 0) << deep.out << deep.err;
  EXPECT_TRUE(contains(deep.out, "branch/ORDERS.DB: level 0")) << deep.out;
  EXPECT_FALSE(contains(deep.out, "Recovery/")) << "side tables are never taken as tables: " << deep.out;
  EXPECT_TRUE(contains(deep.out, "2 tables:")) << deep.out;
}

TEST(VellTool, DryRunLeavesEveryByteAndFolderAlone) {
  RepairableFolder folder;
  addWipedTable(folder.dir);
  const auto before = treeOf(folder.dir.path());
  const ToolRun r = vell("verify -n " + folder.path());
  EXPECT_EQ(r.exit, 1 | 4) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "NOTES.DB: level 1")) << r.out;
  EXPECT_FALSE(contains(r.out, "VERIFY.DB")) << r.out;
  EXPECT_EQ(treeOf(folder.dir.path()), before) << "no recovery folder, no problem table, no lock file";
}

TEST(VellTool, SpeaksTheLanguageOfTheLocale) {
  RepairableFolder folder;
  const std::string japanese = std::string("LOCPATH=") + TEST_LOCALES + " LANG=ja_JP.UTF-8";
  const ToolRun ja = vell("verify " + folder.path(), japanese);
  EXPECT_TRUE(contains(ja.out, "NOTES.DB: レベル 1")) << ja.out;
  EXPECT_TRUE(contains(ja.out, "問題一覧: ")) << ja.out;
  EXPECT_FALSE(contains(ja.out, " level ")) << ja.out;

  const ToolRun en = vell("verify " + folder.path(), "LANG=C.UTF-8");
  EXPECT_TRUE(contains(en.out, "NOTES.DB: level 1")) << en.out;
  EXPECT_FALSE(contains(en.out, "レベル")) << "English where no catalogue is: " << en.out;

  // LC_ALL wins over LANG, as everywhere.
  const ToolRun overridden = vell("verify " + folder.path(), japanese + " LC_ALL=C.UTF-8");
  EXPECT_TRUE(contains(overridden.out, "NOTES.DB: level 1")) << overridden.out;

  EXPECT_TRUE(contains(vell("--help", japanese).out, "終了ステータス"));
  const ToolRun usage = vell("verify --frob x", japanese);
  EXPECT_TRUE(contains(usage.err, "不明なオプション '--frob'")) << usage.err;
}

bool hasAsciiLetter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}
bool hasNonAscii(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// A line less what is no word of either language: paths, file names, the names of fields, hex
// numbers, the program's name and options, and the format's names of things.
std::string wordsOf(const std::string& line) {
  static const std::regex paths(R"(/[^\s]*)");
  static const std::regex names(
      R"([A-Za-z0-9_-]*\.(DB|PX|MB|X[0-9A-F]{2}|Y[0-9A-F]{2}|VAL)\b|vell|氏名|会員|Id|Name|Amount|Memo|Flag|)"
      R"(Text|Number|0x[0-9a-f]+|Paradox|\.PX|\.MB|BLOB|BCD|OLE|KB|--[a-z-]+|-n\b)");
  return std::regex_replace(std::regex_replace(line, paths, ""), names, "");
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// Verdicts and findings of damaged tables, each line in the locale's language alone, field names
// beside field numbers.
TEST(VellTool, EachLineIsInOneLanguage) {
  RepairableFolder folder;
  addWipedTable(folder.dir);
  ASSERT_TRUE(fx::overwriteField(folder.dir.file("ORDERS.DB"), 25, 4, std::vector<std::uint8_t>{0x42}).ok());
  ASSERT_TRUE(fx::swapRecords(folder.dir.file("ORDERS.DB"), 3, 9).ok());
  const fx::BuiltTable members = vt::buildMembers(folder.dir.path());
  ASSERT_TRUE(fx::overwriteField(members.dbPath, 7, 1, std::vector<std::uint8_t>{0x42}).ok());
  const std::string japanese = std::string("LOCPATH=") + TEST_LOCALES + " LANG=ja_JP.UTF-8";
  const ToolRun ja = vell("verify --findings=100 " + folder.path(), japanese);
  const ToolRun en = vell("verify --findings=100 " + folder.path(), "LANG=C");
  ASSERT_EQ(ja.exit, en.exit) << ja.err << en.err;

  EXPECT_TRUE(contains(ja.out, "フィールド 2「会員」")) << ja.out;
  EXPECT_TRUE(contains(en.out, "field 2 (会員)")) << en.out;
  EXPECT_TRUE(contains(en.out, "field 5 (Flag)")) << en.out;
  EXPECT_TRUE(contains(en.out, "expected a Paradox header, found nothing but zero bytes")) << en.out;
  for (const std::string& line : linesOf(ja.out + ja.err))
    EXPECT_FALSE(hasAsciiLetter(wordsOf(line))) << "English in a Japanese line: " << line;
  for (const std::string& line : linesOf(en.out + en.err))
    EXPECT_FALSE(hasNonAscii(wordsOf(line))) << "Japanese in an English line: " << line;
  EXPECT_EQ(linesOf(ja.out).size(), linesOf(en.out).size()) << ja.out << en.out;
}

// A failure is said in the operator's language by its code; the library's own account of what
// failed and where (file names, the system's message) follows on a line of its own.
TEST(VellTool, AFailureIsSaidInTheOperatorsLanguageWithTheLibrarysAccountBelow) {
  fx::ScratchDir dir;
  const std::string missing = dir.file("GONE.DB");
  const ToolRun ja = vell("show " + missing, std::string("LOCPATH=") + TEST_LOCALES + " LANG=ja_JP.UTF-8");
  const ToolRun en = vell("show " + missing, "LANG=C");
  EXPECT_EQ(ja.exit, 8);
  EXPECT_EQ(en.exit, 8);
  const std::vector<std::string> jaLines = linesOf(ja.err), enLines = linesOf(en.err);
  ASSERT_EQ(jaLines.size(), 2u) << ja.err;
  ASSERT_EQ(enLines.size(), 2u) << en.err;
  EXPECT_TRUE(contains(jaLines[0], "ファイルがありません (エラー $2301)")) << ja.err;
  EXPECT_FALSE(hasAsciiLetter(wordsOf(jaLines[0]))) << "English in a Japanese line: " << jaLines[0];
  EXPECT_TRUE(contains(enLines[0], "the file is not there (error $2301)")) << en.err;
  EXPECT_EQ(jaLines[1], enLines[1]) << "the library's account, as it keeps it";
  EXPECT_TRUE(contains(enLines[1], missing)) << en.err;
}

// Each translation of a template keeps the template's placeholders: a value is never lost or
// doubled by a translation.
TEST(VellTool, TranslationsKeepThePlaceholdersOfTheirTemplates) {
  const std::regex key(R"(\{[a-z]+\}|%[-0-9.]*[a-z]+)");
  const auto keys = [&key](const std::string& s) {
    std::multiset<std::string> found;
    for (auto it = std::sregex_iterator(s.begin(), s.end(), key); it != std::sregex_iterator(); ++it)
      found.insert(it->str());
    return found;
  };
  const std::map<std::string, std::string> catalogue = mervo::test::readMessageCatalogue(JAPANESE_CATALOGUE);
  EXPECT_FALSE(catalogue.empty()) << JAPANESE_CATALOGUE;
  for (const auto& [msgid, msgstr] : catalogue) EXPECT_EQ(keys(msgstr), keys(msgid)) << msgid << " -> " << msgstr;
}

bool matchesSchema(const std::string& document) {
  const std::string command = std::string(PYTHON) + " " + VALIDATE_JSON + " " + REPORT_SCHEMA + " " + quoted(document);
  return std::system(command.c_str()) == 0;
}

TEST(VellTool, JsonReportFollowsItsSchema) {
  RepairableFolder folder;
  addWipedTable(folder.dir);
  folder.dir.write("LEGACY.DBF", "x");
  fx::ScratchDir empty;
  for (const std::string& command : {std::string("verify"), std::string("rebuild")}) {
    const ToolRun r = vell(command + " --json " + folder.path() + " " + quoted(empty.path()) + " " +
                           quoted(folder.dir.file("MISSING.DB")));
    const std::string document = folder.dir.file(command + ".json");
    std::ofstream(document) << r.out;
    EXPECT_TRUE(matchesSchema(document)) << command << ": " << r.out;
    EXPECT_TRUE(contains(r.out, "\"exit\":" + std::to_string(r.exit) + "}")) << "the document's exit is the run's";
    EXPECT_TRUE(contains(r.out, "\"outcome\":\"not-paradox\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"outcome\":\"no-table-found\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"outcome\":\"check-failed\"")) << r.out;
    // Findings as data: each part a phrase with its numbers and name, and the English text.
    EXPECT_TRUE(contains(r.out,
                         "\"expected\":{\"phrase\":\"paradox-header\",\"numbers\":[],\"name\":null,"
                         "\"text\":\"a Paradox header\"}"))
        << r.out;
    EXPECT_TRUE(contains(r.out,
                         "\"found\":{\"phrase\":\"records-in-block\",\"numbers\":[9],\"name\":null,"
                         "\"text\":\"9 records\"}"))
        << r.out;
  }
  // A path that is not UTF-8 still makes a JSON document.
  const std::string odd = folder.dir.folder("caf\xe9");
  vt::buildNotes(odd);
  const ToolRun r = vell("verify --json " + quoted(odd));
  std::ofstream(folder.dir.file("odd.json")) << r.out;
  EXPECT_TRUE(matchesSchema(folder.dir.file("odd.json"))) << r.out;
}

TEST(VellTool, TakesPathsAsTheFileSystemHasThem) {
  fx::ScratchDir top;
  // Outside code page 932, and a character code page 932 would turn into another.
  for (const std::string name : {"Donn\xc3\xa9"
                                 "es",
                                 "a\xe3\x80\x9c"
                                 "b",
                                 "caf\xe9"}) {
    const std::string folder = top.folder(name);
    vt::buildNotes(folder);
    const ToolRun r = vell("verify " + quoted(folder));
    EXPECT_EQ(r.exit, 0) << name << ": " << r.out << r.err;
    EXPECT_TRUE(contains(r.out, folder + "/NOTES.DB: level 0")) << name << ": " << r.out;
    // A sound table leaves no problem list; its recovery folder (the lock) is there all the same.
    EXPECT_TRUE(fs::exists(folder + "/Recovery/NOTES.DB/lock")) << "in that folder, not another";
  }
}

TEST(VellTool, ParallelTablesPrintInTableOrder) {
  RepairableFolder folder;
  addWipedTable(folder.dir);
  for (int i = 0; i < 4; ++i) vt::buildNotes(folder.dir.folder("t" + std::to_string(i)));
  const ToolRun one = vell("verify -r " + folder.path());
  const ToolRun three = vell("verify -r -j 3 " + folder.path());
  EXPECT_EQ(three.exit, one.exit);
  EXPECT_EQ(three.out, one.out);
}

// `vell rebuild` sent a signal `delayUs` after it has printed the verdict.
ToolRun rebuildSignalled(const std::string& db, int signal, useconds_t delayUs) {
  ToolRun r;
  int out[2];
  if (pipe(out) != 0) return r;
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    setenv("LANG", "C", 1);
    execl(VELL_TOOL, VELL_TOOL, "rebuild", "-q", db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buf[4096];
  bool sent = false;
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) {
    r.out.append(buf, static_cast<std::size_t>(n));
    if (!sent && r.out.find(": level ") != std::string::npos) {
      usleep(delayUs);
      kill(child, signal);
      sent = true;
    }
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(VellTool, SignalsStopARebuildUndoneAndSayItOnOneLine) {
  fx::ScratchDir dir;
  // Big enough that the rebuild is still writing when the later signals come (it took 0.2 to 0.4 s
  // past its verdict at 20,000 records, which a loaded machine made too close to the 0.2 s wait).
  const fx::BuiltTable t = vt::buildOrders(dir.path(), 100000);
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
  const auto original = treeOf(dir.path());
  // Before the rebuild has started, and while it runs.
  for (const auto& [signal, delayUs] :
       {std::pair{SIGINT, 0u}, std::pair{SIGTERM, 0u}, std::pair{SIGINT, 200000u}, std::pair{SIGTERM, 200000u}}) {
    SCOPED_TRACE(std::to_string(signal) + " after " + std::to_string(delayUs) + " us");
    const ToolRun r = rebuildSignalled(t.dbPath, signal, delayUs);
    EXPECT_EQ(r.exit & 32, 32) << r.out;
    std::size_t lines = 0;
    for (std::size_t at = r.out.find("cancelled"); at != std::string::npos; at = r.out.find("cancelled", at + 1))
      ++lines;
    EXPECT_EQ(lines, 1u) << r.out;
    for (const auto& [name, bytes] : treeOf(dir.path())) {
      if (name.rfind("Recovery", 0) != 0) {
        EXPECT_TRUE(bytes == original.at(name)) << name << " changed";
      }
    }
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").empty());
  }
  // Nothing is left for the next run to settle: it rebuilds.
  EXPECT_EQ(vell("rebuild -q " + quoted(t.dbPath)).exit, 1);
}

TEST(VellTool, RebuildTellsWhereTheSideTablesWent) {
  RepairableFolder folder;
  const ToolRun rebuilt = vell("rebuild " + folder.path());
  EXPECT_EQ(rebuilt.exit, 1) << rebuilt.out << rebuilt.err;
  EXPECT_TRUE(contains(rebuilt.out, "NOTES.DB: rebuilt: 40 records kept")) << rebuilt.out;
  EXPECT_TRUE(contains(rebuilt.out, "/Recovery/NOTES.DB/rebuild-")) << rebuilt.out;
  EXPECT_TRUE(contains(rebuilt.out, "Backup.Db")) << rebuilt.out;
  EXPECT_TRUE(contains(rebuilt.out, "1 rebuilt")) << rebuilt.out;
  EXPECT_EQ(vell("verify -q " + folder.path()).exit, 0);
}

// A table whose header was wiped is level 3 and left alone; with another table's structure it is
// rebuilt, and the report says where the structure came from. A template that does not fit is a
// failed rebuild that says why.
TEST(VellTool, RebuildTakesTheStructureOfAnotherTableWhenTheTablesOwnIsGone) {
  fx::ScratchDir dir, backup, other;
  const fx::BuiltTable orders = vt::buildOrders(dir.path());
  const std::string older = vt::buildOrders(backup.path(), 5).dbPath;
  const std::string notes = vt::buildNotes(other.path()).dbPath;
  std::vector<std::uint8_t> bytes = fx::readAll(orders.dbPath);
  std::fill(bytes.begin() + 0x58, bytes.begin() + px::le16(&bytes[2]), 0);
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), orders.dbPath, bytes, px::CreateMode::kReplace, false).ok());

  const ToolRun alone = vell("rebuild " + quoted(orders.dbPath));
  EXPECT_EQ(alone.exit, 4) << alone.out << alone.err;
  const ToolRun refused = vell("rebuild " + quoted(orders.dbPath) + " --structure-from " + quoted(notes));
  EXPECT_EQ(refused.exit & 8, 8) << refused.out << refused.err;
  EXPECT_TRUE(contains(refused.err, "does not fit")) << refused.err;
  const ToolRun rebuilt = vell("rebuild " + quoted(orders.dbPath) + " --structure-from=" + quoted(older));
  EXPECT_EQ(rebuilt.exit & 8, 0) << rebuilt.out << rebuilt.err;
  EXPECT_TRUE(contains(rebuilt.out, "rebuilt: 60 records kept")) << rebuilt.out;
  EXPECT_TRUE(contains(rebuilt.out, "structure from: " + older)) << rebuilt.out;
  EXPECT_EQ(vell("verify -q " + quoted(orders.dbPath)).exit, 0);
}

}  // namespace
