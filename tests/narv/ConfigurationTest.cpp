// The alias configuration as the engine reads it at start and hands it out in
// ListDatabases/DescribeDatabase.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "NarvTestSupport.h"

namespace narvtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Collects each record's name in list order, read with field() so that a name filling all 32 bytes
// without a zero byte is still taken whole.
std::vector<std::string> names(const std::vector<NarvDatabaseDesc>& records) {
  std::vector<std::string> out;
  for (const NarvDatabaseDesc& desc : records) out.push_back(field(desc.name));
  return out;
}

using Configuration = EngineTest;

// Checks what the parser accepts: comment lines starting with # or ;, blank lines, lower-case
// keys, spaces or tabs around keys, '=' and values, and keys in any order within a section.
// Aliases keep the order of their sections in the file.
TEST_F(Configuration, AliasesComeInFileOrderWithTheirValues) {
  ASSERT_EQ(start("# aliases of the test\n"
                  "[Zeta]\nTYPE = STANDARD\nPATH = /data/zeta\nDESCRIPTION = last letter\n"
                  "\n; another comment\n"
                  "[Alpha]\n  type=INTRBASE  \n\tPath\t=\t/srv/db/alpha/\n"
                  "[OrvaDat]\nPATH = /srv/orva\nTYPE = STANDARD\n"),
            0);
  const std::vector<NarvDatabaseDesc> records = allDatabases();
  EXPECT_THAT(names(records), ElementsAre("Zeta", "Alpha", "OrvaDat"));
  // Guards the indexing below: if fewer records came back, records[2] would read past the end of
  // the vector.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(field(records[0].type), "STANDARD");
  EXPECT_EQ(field(records[0].physicalPath), "/data/zeta");
  EXPECT_EQ(field(records[0].description), "last letter");
  // Types are handed out verbatim: which ones the program offers is its own business.
  EXPECT_EQ(field(records[1].type), "INTRBASE");
  // The trailing slash survives; only the whitespace around the value is dropped.
  EXPECT_EQ(field(records[1].physicalPath), "/srv/db/alpha/");
  // A section without DESCRIPTION gets an empty description rather than a failure. Only TYPE and
  // PATH are required, as the malformation table below also expects.
  EXPECT_EQ(field(records[1].description), "");
  EXPECT_EQ(field(records[2].physicalPath), "/srv/orva");
}

// Two aliases whose names differ only in letter case are distinct and both accepted. A key
// repeated in another case, by contrast, is a duplicate (see the malformation table).
TEST_F(Configuration, TypeAndNameLetterCaseIsKept) {
  ASSERT_EQ(start("[orvadat]\nTYPE = Standard\nPATH = /a\n[OrvaDat]\nTYPE = STANDARD \nPATH = /b\n"), 0);
  const std::vector<NarvDatabaseDesc> records = allDatabases();
  EXPECT_THAT(names(records), ElementsAre("orvadat", "OrvaDat"));
  EXPECT_EQ(field(records[0].type), "Standard");
  NarvDatabaseDesc desc;
  // Lookup is exact: each spelling finds its own section, /b for the mixed-case one and /a for the
  // lower-case one.
  ASSERT_EQ(NarvDescribeDatabase("OrvaDat", &desc), 0);
  EXPECT_EQ(field(desc.physicalPath), "/b");
  ASSERT_EQ(NarvDescribeDatabase("orvadat", &desc), 0);
  EXPECT_EQ(field(desc.physicalPath), "/a");
}

// A name of exactly 32 bytes fills its field with no room for a terminator. The checks therefore
// build strings of an explicit length of 32 instead of reading to a zero byte.
TEST_F(Configuration, NameOfThirtyTwoBytesIsStoredWithoutAZeroByte) {
  const std::string name32(32, 'N');
  ASSERT_EQ(start("[" + name32 + "]\nTYPE = STANDARD\nPATH = /x\nDESCRIPTION = " + std::string(32, 'd') +
                  "\n"),
            0);
  NarvDatabaseDesc desc;
  ASSERT_EQ(NarvDescribeDatabase(name32.c_str(), &desc), 0);
  EXPECT_EQ(std::string(desc.name, 32), name32);
  // The description fills its 32 bytes the same way; 33 bytes is refused, as the malformation
  // table shows.
  EXPECT_EQ(std::string(desc.description, 32), std::string(32, 'd'));
  // The path field right behind the name starts as it should: nothing ran over.
  EXPECT_EQ(field(desc.physicalPath), "/x");
  const std::vector<NarvDatabaseDesc> records = allDatabases();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(std::string(records[0].name, 32), name32);
}

TEST_F(Configuration, JapaneseNameAndPathAreHandedOutInCodePage932) {
  // 16 double-byte characters: 48 bytes of UTF-8 in the file, exactly 32 bytes of code page 932.
  const std::string name = "受注データ受注データ受注データ台";
  ASSERT_EQ(cp932(name).size(), 32u);
  // The file uses CRLF line ends and has three leading bytes ahead of the first section, and it
  // must still parse. Names, paths and descriptions come back converted from the file's UTF-8.
  ASSERT_EQ(start("\xef\xbb\xbf[" + name + "]\r\nTYPE = STANDARD\r\nPATH = /データ/表\r\nDESCRIPTION = 販売\r\n"),
            0);
  const std::vector<NarvDatabaseDesc> records = allDatabases();
  ASSERT_EQ(records.size(), 1u);
  // Compared over 32 bytes, since a 32-byte name has no zero byte after it.
  EXPECT_EQ(std::string(records[0].name, 32), cp932(name));
  EXPECT_EQ(field(records[0].physicalPath), cp932("/データ/表"));
  EXPECT_EQ(field(records[0].description), cp932("販売"));
  NarvDatabaseDesc desc;
  // The code-page-932 bytes are the alias's own spelling and are found.
  EXPECT_EQ(NarvDescribeDatabase(cp932(name).c_str(), &desc), 0);
  // The UTF-8 spelling is not the alias's name: names are compared byte for byte.
  EXPECT_EQ(NarvDescribeDatabase(name.c_str(), &desc), code(mervo::Code::kUnknownAlias));
}

TEST_F(Configuration, PathOfTwoHundredSixtyBytesFitsItsField) {
  // One slash plus 259 letters makes 260 bytes, the longest path accepted; 261 bytes is refused in
  // the malformation table.
  const std::string path = "/" + std::string(259, 'p');
  ASSERT_EQ(start("[Long]\nTYPE = STANDARD\nPATH = " + path + "\n"), 0);
  NarvDatabaseDesc desc;
  ASSERT_EQ(NarvDescribeDatabase("Long", &desc), 0);
  // Read as a C string, so this also expects a zero byte right after the 260 bytes.
  EXPECT_EQ(std::string(desc.physicalPath), path);
  EXPECT_EQ(field(desc.type), "STANDARD");
}

TEST_F(Configuration, DescribingAnUnknownOrEmptyNameFailsAndNamesIt) {
  ASSERT_EQ(start("[OrvaDat]\nTYPE = STANDARD\nPATH = /x\n"), 0);
  NarvDatabaseDesc desc;
  // Each name misses the single alias OrvaDat: another letter case, a longer name, a prefix and
  // the empty name. The entry quotes the name as given, so the empty one shows as two quote marks.
  for (const char* name : {"ORVADAT", "OrvaDat2", "Orva", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(NarvDescribeDatabase(name, &desc), code(mervo::Code::kUnknownAlias));
    EXPECT_THAT(joined(entriesUtf8(code(mervo::Code::kUnknownAlias))),
                HasSubstr("\"" + std::string(name) + "\""));
  }
}

// One row per malformation: the file, the line the entry must name and a word of its detail.
struct Malformed {
  // Label shown by SCOPED_TRACE when a case fails.
  const char* name;
  std::string text;
  // 1-based line within the file text that the entry must cite after the file path.
  int line;
  // Expected start result. Most rows expect kConfigMalformed; the rows whose text cannot be
  // written in code page 932 expect kNotRepresentable.
  mervo::Code expected;
  const char* detail;  // UTF-8, part of the entry
};

TEST_F(Configuration, EachMalformationStopsTheStartAndNamesFileAndLine) {
  const std::string ok = "TYPE = STANDARD\nPATH = /x\n";
  const Malformed kCases[] = {
      {"unknown key", "[A]\n" + ok + "PAHT = /y\n", 4, mervo::Code::kConfigMalformed, "PAHT: 不明なキー"},
      {"key before any section", "# c\nTYPE = STANDARD\n[A]\n" + ok, 2, mervo::Code::kConfigMalformed,
       "TYPE: キーが別名のセクションの外"},
      {"section without TYPE", "[A]\nPATH = /x\n[B]\n" + ok, 1, mervo::Code::kConfigMalformed, "TYPEがありません"},
      {"last section without PATH", "[A]\n" + ok + "\n[B]\nTYPE = STANDARD\n", 5, mervo::Code::kConfigMalformed,
       "PATHがありません"},
      {"empty section", "[A]\n", 1, mervo::Code::kConfigMalformed, "TYPEがありません"},
      {"duplicate alias", "[A]\n" + ok + "[B]\n" + ok + "[A]\n" + ok, 7, mervo::Code::kConfigMalformed,
       "A: 別名が重複"},
      {"duplicate key", "[A]\n" + ok + "type = STANDARD\n", 4, mervo::Code::kConfigMalformed, "type: キーが重複"},
      {"name of 33 bytes", "[" + std::string(33, 'n') + "]\n" + ok, 1, mervo::Code::kConfigMalformed,
       "32バイトを超えて"},
      {"Japanese name of 33 bytes", "[受注データ受注データ受注データ台X]\n" + ok, 1, mervo::Code::kConfigMalformed,
       "32バイトを超えて"},
      {"path of 261 bytes", "[A]\nTYPE = STANDARD\nPATH = /" + std::string(260, 'p') + "\n", 3,
       mervo::Code::kConfigMalformed, "260バイトを超えて"},
      {"type of 33 bytes", "[A]\nTYPE = " + std::string(33, 'T') + "\nPATH = /x\n", 2, mervo::Code::kConfigMalformed,
       "TYPEがコードページ932で32バイト"},
      {"description of 33 bytes", "[A]\n" + ok + "DESCRIPTION = " + std::string(33, 'd') + "\n", 4,
       mervo::Code::kConfigMalformed, "DESCRIPTIONがコードページ932で32バイト"},
      {"empty path", "[A]\nTYPE = STANDARD\nPATH =\n", 3, mervo::Code::kConfigMalformed, "値が空"},
      {"empty alias name", "[ ]\n" + ok, 1, mervo::Code::kConfigMalformed, "別名が空"},
      {"unclosed section", "[A\n" + ok, 1, mervo::Code::kConfigMalformed, "行の書式"},
      {"line without '='", "[A]\n" + ok + "DESCRIPTION\n", 4, mervo::Code::kConfigMalformed, "行の書式"},
      {"name that code page 932 cannot hold", "[Caf\xc3\xa9]\n" + ok, 1, mervo::Code::kNotRepresentable,
       "コードページ932で表せない"},
      {"path that code page 932 cannot hold", "[A]\nTYPE = STANDARD\nPATH = /\xf0\x9f\x98\x80\n", 3,
       mervo::Code::kNotRepresentable, "PATH: コードページ932で表せない"},
      // U+301C becomes the code of U+FF5E: the path would name another directory.
      {"path whose code page 932 form names another", "[A]\nTYPE = STANDARD\nPATH = /\xe3\x80\x9c\n", 3,
       mervo::Code::kNotRepresentable, "PATH: コードページ932で表せない"},
      {"bytes that are not UTF-8", "[A]\n" + ok + "DESCRIPTION = \x82\xa0\n", 4, mervo::Code::kConfigMalformed,
       "UTF-8のテキストとして読めません"},
      {"a zero byte", "[A]\n" + ok + std::string("DESCRIPTION = a\0b\n", 18), 4, mervo::Code::kConfigMalformed,
       "UTF-8のテキストとして読めません"},
  };
  // Every case replaces narv.conf and NARV_CONFIG through configure(); since each start is
  // expected to fail, no case leaves the engine started for the next.
  for (const Malformed& c : kCases) {
    SCOPED_TRACE(c.name);
    const fs::path file = configure(c.text);
    EXPECT_EQ(NarvStartEngine(), code(c.expected));
    // A failed start must leave the engine stopped, not half started.
    EXPECT_EQ(NarvEngineStarted(), 0);
    const std::vector<std::string> entries = entriesUtf8(code(c.expected));
    // Exactly one entry: the start reports a single problem, the one at the cited line.
    ASSERT_EQ(entries.size(), 1u);
    // The entry begins with "path:line: ", for example ".../narv.conf:4: " for the unknown key.
    EXPECT_THAT(entries[0], HasSubstr(file.string() + ":" + std::to_string(c.line) + ": "));
    EXPECT_THAT(entries[0], HasSubstr(c.detail));
  }
}

// After a stop, a failed start must not fall back to the aliases of the earlier successful start;
// both lookups report the engine as not started.
TEST_F(Configuration, AMalformedFileLeavesNoAliasesOfAnEarlierStart) {
  ASSERT_EQ(start("[A]\nTYPE = STANDARD\nPATH = /x\n"), 0);
  ASSERT_EQ(NarvStopEngine(), 0);
  configure("[A]\nTYPE = STANDARD\nPATH = /x\nBOGUS = 1\n");
  EXPECT_EQ(NarvStartEngine(), code(mervo::Code::kConfigMalformed));
  NarvHandle list = 0;
  EXPECT_EQ(NarvListDatabases(&list), code(mervo::Code::kEngineNotStarted));
  NarvDatabaseDesc desc;
  EXPECT_EQ(NarvDescribeDatabase("A", &desc), code(mervo::Code::kEngineNotStarted));
}

// A second NarvStartEngine on a running engine reports success but does not read the changed file.
TEST_F(Configuration, StartingAStartedEngineKeepsItsAliases) {
  ASSERT_EQ(start("[A]\nTYPE = STANDARD\nPATH = /x\n"), 0);
  configure("[B]\nTYPE = STANDARD\nPATH = /y\n");
  EXPECT_EQ(NarvStartEngine(), 0);
  EXPECT_THAT(names(allDatabases()), ElementsAre("A"));
  // A stop and a new start read the file again.
  ASSERT_EQ(NarvStopEngine(), 0);
  ASSERT_EQ(NarvStartEngine(), 0);
  EXPECT_THAT(names(allDatabases()), ElementsAre("B"));
}

// When NARV_CONFIG names a file, that file is the only one tried. A missing one is kConfigMissing
// and its path appears in the entry, even though a valid user file exists.
TEST_F(Configuration, NarvConfigNamingAMissingFileStopsTheStart) {
  const fs::path missing = scratch_.file("nowhere/narv.conf");
  // A file in the user's location must not be taken instead.
  scratch_.write("xdg/narv/narv.conf", "[User]\nTYPE = STANDARD\nPATH = /u\n");
  ScopedEnv named("NARV_CONFIG", missing.string());
  EXPECT_EQ(NarvStartEngine(), code(mervo::Code::kConfigMissing));
  EXPECT_EQ(NarvEngineStarted(), 0);
  EXPECT_THAT(joined(entriesUtf8(code(mervo::Code::kConfigMissing))), HasSubstr(missing.string()));
}

// A directory and a device both exist but are not regular files. Each gives kConfigUnreadable
// rather than kConfigMissing, with the path in the entry.
TEST_F(Configuration, AConfigurationThatIsNotAPlainFileCannotBeRead) {
  const fs::path directory = scratch_.folder("conf.d");
  for (const std::string& named : {directory.string(), std::string("/dev/zero")}) {
    SCOPED_TRACE(named);
    ScopedEnv env("NARV_CONFIG", named);
    EXPECT_EQ(NarvStartEngine(), code(mervo::Code::kConfigUnreadable));
    EXPECT_THAT(joined(entriesUtf8(code(mervo::Code::kConfigUnreadable))), HasSubstr(named));
  }
}

TEST_F(Configuration, AHugeFileIsRefusedUnread) {
  // 2 << 20 is 2,097,152 bytes of 'x' on one comment line, otherwise harmless text. The file is
  // still refused as malformed.
  const fs::path file = configure("# " + std::string(2 << 20, 'x') + "\n");
  EXPECT_EQ(NarvStartEngine(), code(mervo::Code::kConfigMalformed));
  EXPECT_THAT(joined(entriesUtf8(code(mervo::Code::kConfigMalformed))), HasSubstr(file.string()));
}

// With NARV_CONFIG unset, the directory under XDG_CONFIG_HOME (set by the fixture to scratch/xdg)
// is searched before HOME/.config, so only Xdg is listed.
TEST_F(Configuration, UserFileUnderXdgConfigHomeComesNext) {
  scratch_.write("xdg/narv/narv.conf", "[Xdg]\nTYPE = STANDARD\nPATH = /x\n");
  scratch_.write("home/.config/narv/narv.conf", "[Home]\nTYPE = STANDARD\nPATH = /h\n");
  ASSERT_EQ(NarvStartEngine(), 0);
  EXPECT_THAT(names(allDatabases()), ElementsAre("Xdg"));
}

// Both an unset and a relative XDG_CONFIG_HOME are passed over in favour of
// HOME/.config/narv/narv.conf.
TEST_F(Configuration, UserFileUnderHomeWhenXdgConfigHomeIsUnsetOrRelative) {
  scratch_.write("home/.config/narv/narv.conf", "[Home]\nTYPE = STANDARD\nPATH = /h\n");
  for (const std::optional<std::string>& xdg : {std::optional<std::string>(), std::optional<std::string>("rel/dir")}) {
    SCOPED_TRACE(xdg.value_or("unset"));
    ScopedEnv env("XDG_CONFIG_HOME", xdg);
    ASSERT_EQ(NarvStartEngine(), 0);
    EXPECT_THAT(names(allDatabases()), ElementsAre("Home"));
    // Stopped at the end of each pass, because a start on a running engine would not read the file
    // again.
    NarvStopEngine();
  }
}

TEST_F(Configuration, AMalformedUserFileStopsTheStartToo) {
  const fs::path file = scratch_.write("xdg/narv/narv.conf", "[Xdg]\nTYPE = STANDARD\n");
  EXPECT_EQ(NarvStartEngine(), code(mervo::Code::kConfigMalformed));
  EXPECT_THAT(joined(entriesUtf8(code(mervo::Code::kConfigMalformed))), HasSubstr(file.string() + ":1: "));
}

TEST_F(Configuration, NoFileAnywhereStartsWithNoAliases) {
  // The fixture redirects NARV_CONFIG, XDG_CONFIG_HOME and HOME but not this path. A file there
  // could supply aliases, so an empty list could not be expected.
  if (fs::exists("/etc/narv/narv.conf")) GTEST_SKIP() << "this machine has /etc/narv/narv.conf";
  ASSERT_EQ(NarvStartEngine(), 0);
  EXPECT_EQ(NarvEngineStarted(), 1);
  NarvHandle list = 0;
  ASSERT_EQ(NarvListDatabases(&list), 0);
  NarvDatabaseDesc desc;
  // An empty list ends at the very first fetch.
  EXPECT_EQ(NarvFetchNext(list, 0, &desc, nullptr), code(mervo::Code::kEndOfList));
  EXPECT_EQ(NarvCloseList(&list), 0);
}

TEST_F(Configuration, AnEmptyNarvConfigNamesNoFile) {
  if (fs::exists("/etc/narv/narv.conf")) GTEST_SKIP() << "this machine has /etc/narv/narv.conf";
  scratch_.write("xdg/narv/narv.conf", "[Xdg]\nTYPE = STANDARD\nPATH = /x\n");
  // An empty NARV_CONFIG counts as unset: the search goes on to the user file instead of failing
  // on an empty path.
  ScopedEnv env("NARV_CONFIG", std::string());
  ASSERT_EQ(NarvStartEngine(), 0);
  EXPECT_THAT(names(allDatabases()), ElementsAre("Xdg"));
}

}  // namespace
}  // namespace narvtest
