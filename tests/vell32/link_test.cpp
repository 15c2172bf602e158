// Symbolic links where the library writes: whoever can write into the data folder must not be
// able to steer a verification or a rebuild (run by another account, root included) into another
// directory. Every case ends with the other directory exactly as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "test_support.h"
#include "vell32/operations.h"

namespace {

namespace fx = px::fixtures;
namespace fs = std::filesystem;

// Everything below dir, links not followed: a file's bytes, a link's target, "<dir>" for a directory.
std::map<std::string, std::string> treeOf(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir).string();
    if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) out[rel] = "<dir>";
    else {
      const std::vector<std::uint8_t> bytes = vt::readBytes(e.path().string());
      out[rel] = std::string(bytes.begin(), bytes.end());
    }
  }
  return out;
}

void makeFile(const std::string& path, const std::string& text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), path, {bytes, text.size()}, px::CreateMode::kNew, false).ok());
}

struct LinkCase {
  const char* name;
  const char* link;        // below the table's directory
  const char* target;      // below the other directory
  bool targetDirectory;    // the link names a directory (else a file)
  bool targetExists;       // something is already there
  bool rebuildRefused;     // the rebuild writes through this place
  bool verifyNoteRefused;  // the verification's problem list would be written through it
};

// Each place the library writes, as a link into another directory, with and without something
// already there.
const LinkCase kLinkCases[] = {
    {"RecoveryFolderToDirectory", "Recovery", "elsewhere", true, true, true, true},
    {"RecoveryFolderDangling", "Recovery", "missing", true, false, true, true},
    {"TableFolderToDirectory", "Recovery/ORDERS.DB", "elsewhere", true, true, true, true},
    {"TableFolderDangling", "Recovery/ORDERS.DB", "missing", true, false, true, true},
    {"VerifyFolderToDirectory", "Recovery/ORDERS.DB/verify", "elsewhere", true, true, false, true},
    {"VerifyFolderDangling", "Recovery/ORDERS.DB/verify", "missing", true, false, false, true},
    {"LockFileToFile", "Recovery/ORDERS.DB/lock", "victim", false, true, true, true},
    {"LockFileDangling", "Recovery/ORDERS.DB/lock", "missing", false, false, true, true},
    // The problem list is written beside it and renamed over the name: the link itself is replaced.
    {"ProblemListToFile", "Recovery/ORDERS.DB/verify/VERIFY.DB", "victim", false, true, false, false},
    {"ProblemListDangling", "Recovery/ORDERS.DB/verify/VERIFY.DB", "missing", false, false, false, false},
};

class Links : public ::testing::TestWithParam<LinkCase> {};

TEST_P(Links, NothingIsWrittenThroughThem) {
  const LinkCase& c = GetParam();
  fx::ScratchDir dir, other;
  const fx::BuiltTable t = vt::buildOrders(dir.path());
  ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
  const std::string target = other.path() + "/" + c.target;
  if (c.targetExists && c.targetDirectory) {
    // Everything a run would want there already: an earlier folder's files to overwrite.
    fs::create_directories(target + "/ORDERS.DB/verify");
    makeFile(target + "/lock", "victim's");
    makeFile(target + "/VERIFY.DB", "victim's");
    makeFile(target + "/ORDERS.DB/lock", "victim's");
  } else if (c.targetExists) {
    makeFile(target, "victim's");
  }
  const std::string link = dir.path() + "/" + c.link;
  fs::create_directories(fs::path(link).parent_path());
  fs::create_symlink(target, link);
  const auto otherBefore = treeOf(other.path());
  const vt::Snapshot tablesBefore = vt::snapshot(dir.path());

  vell::VerifyReport v;
  const px::Status verified = vell::verifyTable(t.dbPath.c_str(), {}, v);
  ASSERT_TRUE(verified.ok()) << verified.message();
  EXPECT_EQ(v.level, 1u);
  if (c.verifyNoteRefused) {
    EXPECT_TRUE(v.problemTablePath.empty());
    EXPECT_NE(v.problemTableNote.find("symbolic link"), std::string::npos) << v.problemTableNote;
    EXPECT_NE(v.problemTableNote.find(c.link), std::string::npos) << v.problemTableNote;
  } else {
    EXPECT_FALSE(v.problemTablePath.empty()) << v.problemTableNote;
  }

  vell::RebuildReport r;
  const px::Status rebuilt = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, r);
  if (c.rebuildRefused) {
    EXPECT_FALSE(rebuilt.ok());
    EXPECT_NE(rebuilt.message().find("symbolic link"), std::string::npos) << rebuilt.message();
    EXPECT_NE(rebuilt.message().find(c.link), std::string::npos) << rebuilt.message();
    EXPECT_EQ(vt::snapshot(dir.path()), tablesBefore);
  } else {
    EXPECT_TRUE(rebuilt.ok()) << rebuilt.message();
  }
  EXPECT_EQ(treeOf(other.path()), otherBefore);
}

INSTANTIATE_TEST_SUITE_P(EachPlace, Links, ::testing::ValuesIn(kLinkCases),
                         [](const ::testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

// The same places, the rebuild run by another account that may write both directories.
TEST(LinksForAnotherAccount, NothingIsWrittenThroughThem) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another account";
  const uid_t nobody = 65534;
  for (const LinkCase& c : kLinkCases) {
    if (!c.rebuildRefused) continue;
    SCOPED_TRACE(c.name);
    fx::ScratchDir dir, other;
    const fx::BuiltTable t = vt::buildOrders(dir.path());
    ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
    const std::string target = other.path() + "/" + c.target;
    if (c.targetExists && c.targetDirectory) fs::create_directories(target + "/ORDERS.DB");
    else if (c.targetExists) makeFile(target, "victim's");
    for (const std::string& open : {dir.path(), other.path()}) ASSERT_EQ(::chmod(open.c_str(), 0777), 0);
    if (c.targetExists && c.targetDirectory) {
      ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
      ASSERT_EQ(::chmod((target + "/ORDERS.DB").c_str(), 0777), 0);
    }
    for (const auto& [name, bytes] : vt::snapshot(dir.path()))
      ASSERT_EQ(::chmod((dir.path() + "/" + name).c_str(), 0666), 0);
    const std::string link = dir.path() + "/" + c.link;
    fs::create_directories(fs::path(link).parent_path());
    for (fs::path p = fs::path(link).parent_path(); p.string().size() > dir.path().size(); p = p.parent_path())
      ASSERT_EQ(::chown(p.c_str(), nobody, nobody), 0);
    fs::create_symlink(target, link);
    const auto otherBefore = treeOf(other.path());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(2);
      vell::RebuildReport r;
      const px::Status s = vell::rebuildTable(t.dbPath.c_str(), std::string("Rebuild.DB"), {}, r);
      _exit(!s.ok() && s.message().find("symbolic link") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the rebuild was not refused for the link";
    EXPECT_EQ(treeOf(other.path()), otherBefore);
  }
}

// A table file that is a link is read through it, but not rebuilt: the swap would replace the
// link, and the backup would be only a second name for a file anyone may change.
TEST(LinkedTableFiles, AreVerifiedButNotRebuilt) {
  for (const char* linked : {"ORDERS.DB", "ORDERS.PX", "ORDERS.MB"}) {
    SCOPED_TRACE(linked);
    fx::ScratchDir dir, other;
    const fx::BuiltTable t = vt::buildOrders(other.path());
    ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());
    for (const auto& [name, bytes] : vt::snapshot(other.path())) {
      if (name == linked) fs::create_symlink(other.path() + "/" + name, dir.path() + "/" + name);
      else fs::copy_file(other.path() + "/" + name, dir.path() + "/" + name);
    }
    const auto otherBefore = treeOf(other.path());
    const std::string db = dir.path() + "/ORDERS.DB";

    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTable(db.c_str(), {}, v).ok());
    EXPECT_EQ(v.level, 1u);
    EXPECT_FALSE(v.problemTablePath.empty()) << v.problemTableNote;

    vell::RebuildReport r;
    const px::Status s = vell::rebuildTable(db.c_str(), std::string("Rebuild.DB"), {}, r);
    EXPECT_EQ(s.code, px::Code::kFileWriteFailed);
    EXPECT_NE(s.message().find("symbolic link"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(linked), std::string::npos) << s.message();
    EXPECT_TRUE(vt::rebuildFoldersOf(dir.path(), "ORDERS.DB").empty());
    EXPECT_EQ(treeOf(other.path()), otherBefore);
  }
}

// The directory the operator names may itself be reached through a link or "..": that is where
// the table is, and where its recovery folder goes.
TEST(TableDirectory, NamedThroughALinkOrDotDotIsTheTablesOwn) {
  fx::ScratchDir dir, links;
  fs::create_directories(dir.path() + "/data/sub");
  const fx::BuiltTable t = vt::buildOrders(dir.path() + "/data");
  fs::create_symlink(dir.path() + "/data", links.path() + "/shared");
  const std::string real = dir.path() + "/data";
  for (const std::string& named : {links.path() + "/shared/ORDERS.DB", real + "/sub/../ORDERS.DB"}) {
    SCOPED_TRACE(named);
    ASSERT_TRUE(fx::setHeaderU32(t.dbPath, 0x06, 1).ok());  // damaged again: a problem list to write
    vell::VerifyReport v;
    ASSERT_TRUE(vell::verifyTable(named.c_str(), {}, v).ok());
    EXPECT_EQ(v.problemTablePath, real + "/Recovery/ORDERS.DB/verify/VERIFY.DB");
    vell::RebuildReport r;
    const px::Status s = vell::rebuildTable(named.c_str(), std::string("Rebuild.DB"), {}, r);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(px::parentDirectory(r.folder), real + "/Recovery/ORDERS.DB");
  }
  std::vector<std::string> entries;
  ASSERT_TRUE(px::FileSystem::posix().listDirectory(links.path(), entries).ok());
  EXPECT_EQ(entries, std::vector<std::string>{"shared"});
}

}  // namespace
