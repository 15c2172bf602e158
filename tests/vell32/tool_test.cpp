// The command-line tool as a script uses it: exit codes, what it prints, where side tables went.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "paradox/file_io.h"
#include "support/fixture_builder.h"
#include "test_support.h"

namespace {

namespace fx = px::fixtures;

// exit stays -1 when popen fails or the tool did not exit normally.
struct ToolRun {
  int exit = -1;
  std::string out;
};

ToolRun vell(const std::string& args) {
  ToolRun r;
  // stderr is discarded, so out holds only what the tool prints to stdout; args go through the
  // shell, hence the quoted directory.
  const std::string command = std::string(VELL_TOOL) + " " + args + " 2>/dev/null";
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  // pclose returns a wait status, decoded as waitpid's would be.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

TEST(VellTool, ExitCodesTellAScriptWhatItFound) {
  fx::ScratchDir dir;
  vt::buildOrders(dir.path());
  const fx::BuiltTable notes = vt::buildNotes(dir.path());
  const std::string d = "'" + dir.path() + "'";

  ToolRun healthy = vell("verify " + d);
  EXPECT_EQ(healthy.exit, 0) << healthy.out;
  EXPECT_NE(healthy.out.find("ORDERS.DB: レベル 0"), std::string::npos) << healthy.out;
  EXPECT_NE(healthy.out.find("NOTES.DB: レベル 0"), std::string::npos) << healthy.out;

  // Unlinking block 2 of NOTES is damage verify reports at level 1 and exit 1, with its side table
  // under Recovery/NOTES.DB/verify.
  ASSERT_TRUE(fx::unlinkBlock(notes.dbPath, 2).ok());
  ToolRun damaged = vell("verify " + d);
  EXPECT_EQ(damaged.exit, 1) << damaged.out;
  EXPECT_NE(damaged.out.find("NOTES.DB: レベル 1"), std::string::npos) << damaged.out;
  EXPECT_NE(damaged.out.find("Recovery/NOTES.DB/verify/VERIFY.DB"), std::string::npos) << damaged.out;

  ToolRun rebuilt = vell("rebuild " + d);
  EXPECT_EQ(rebuilt.exit, 0) << rebuilt.out;
  // 40 is buildNotes's default row count: the rebuild kept every row.
  EXPECT_NE(rebuilt.out.find("再構築しました: 40 件を保持"), std::string::npos) << rebuilt.out;
  EXPECT_NE(rebuilt.out.find("/Recovery/NOTES.DB/rebuild-"), std::string::npos) << rebuilt.out;
  EXPECT_NE(rebuilt.out.find("Backup.Db"), std::string::npos) << rebuilt.out;
  EXPECT_EQ(vell("verify -q " + d).exit, 0);

  const std::vector<std::uint8_t> zeros(4096, 0);
  // A 4096-byte all-zero .DB in the same directory turns a whole-directory verify or rebuild into
  // exit 2, though the other tables are sound.
  ASSERT_TRUE(px::writeFile(px::FileSystem::posix(), dir.file("WIPED.DB"), zeros, px::CreateMode::kNew, false).ok());
  EXPECT_EQ(vell("verify -q " + d).exit, 2);
  EXPECT_EQ(vell("rebuild -q " + d).exit, 2);
  EXPECT_EQ(vell("verify '" + dir.file("MISSING.DB") + "'").exit, 3);
  // An unknown command and a missing argument both give 64.
  EXPECT_EQ(vell("frobnicate " + d).exit, 64);
  EXPECT_EQ(vell("verify").exit, 64);
  const ToolRun help = vell("--help");
  EXPECT_EQ(help.exit, 0);
  EXPECT_NE(help.out.find("exit status"), std::string::npos);
}

}  // namespace
