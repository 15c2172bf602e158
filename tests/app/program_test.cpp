// The real program as a process on the offscreen platform with a real engine configuration: its
// test build, whose modal boxes are answered and logged through the toolkit's process hooks and
// whose user's clicks come from MERVO_TEST_STEPS; and the program as shipped, which has none of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "ProgramProcess.h"

namespace {

using app_test::LoggedBox;
using app_test::ReadBoxLog;
using app_test::RunProcess;
using app_test::ScratchDir;

const char kApplicationError[] = "\xe3\x82\xa2\xe3\x83\x97\xe3\x83\xaa\xe3\x82\xb1\xe3\x83\xbc\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\xb3 "
                                 "\xe3\x82\xa8\xe3\x83\xa9\xe3\x83\xbc";  // アプリケーション エラー
const char kStartFailed[] = "Narv\xe3\x82\xa8\xe3\x83\xb3\xe3\x82\xb8\xe3\x83\xb3\xe3\x82\x92\xe8\xb5\xb7\xe5\x8b\x95";  // Narvエンジンを起動

struct ProgramRun {
  int exitCode;
  std::vector<LoggedBox> boxes;
};

ProgramRun runProgram(const ScratchDir& dir, const std::string& program, const std::string& config,
                      const std::string& steps, const std::vector<std::string>& arguments = {}) {
  const std::string log = (dir.Path() / "boxes.log").string();
  std::filesystem::remove(log);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const int exitCode = RunProcess(argv, {{"QT_QPA_PLATFORM", "offscreen"},
                                              {"NARV_CONFIG", config},
                                              {"MERVO_MODAL_BOX_LOG", log},
                                              {"MERVO_MODAL_BOX_ANSWER", "default"},
                                              {"MERVO_TEST_STEPS", steps}});
  return {exitCode, ReadBoxLog(log)};
}

std::string aliasConfig(const ScratchDir& dir, const std::string& path) {
  return dir.File("narv.conf", "[OrvaDat]\nTYPE = STANDARD\nPATH = " + path + "\n");
}

TEST(Program, EveryWayOutOfTheWindowEndsWithZero) {
  struct EndCase {
    const char* steps;
  };
  const EndCase kCases[] = {
      {"ExitBtn"},
      {"close"},
      {"ExcecBtn,ExitBtn"},  // a run over an alias without tables gives Exit back at once
      {"ExitBtn,ExitBtn"},   // a second press while the quit request is on its way
  };
  ScratchDir dir;
  const std::string config = aliasConfig(dir, dir.Folder("OrvaDat"));
  for (const EndCase& c : kCases) {
    SCOPED_TRACE(c.steps);
    const ProgramRun run = runProgram(dir, MERVO_TESTBUILD_PATH, config, c.steps);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().text;
  }
}

TEST(Program, EngineThatCannotStartGetsTheLastResortBoxAndExitCodeOne) {
  ScratchDir dir;
  struct StartCase {
    const char* name;
    std::string config;
  };
  const StartCase kCases[] = {
      {"malformed configuration", dir.File("bad.conf", "[OrvaDat\nTYPE = STANDARD\n")},
      {"named configuration that is missing", (dir.Path() / "missing.conf").string()},
  };
  for (const StartCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // The Exit click would end a window that had been shown; none is.
    const ProgramRun run = runProgram(dir, MERVO_TESTBUILD_PATH, c.config, "ExitBtn");
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_EQ(run.boxes.size(), 1u);
    const LoggedBox& box = run.boxes.front();
    EXPECT_EQ(box.caption, kApplicationError);
    EXPECT_EQ(box.icon, "error");
    EXPECT_EQ(box.buttons, "OK");
    const std::string first = box.text.substr(0, box.text.find('\n'));
    EXPECT_NE(first.find("EDBEngineError"), std::string::npos) << box.text;
    EXPECT_NE(first.find(" Mervo "), std::string::npos) << box.text;
    const std::string message = box.text.substr(box.text.find('\n') + 1);
    EXPECT_EQ(message.rfind(kStartFailed, 0), 0u) << box.text;
    EXPECT_EQ(message.back(), '.');
    EXPECT_NE(message.substr(message.size() - 2), "..") << "one full stop, never two";
  }
}

TEST(Program, TitleAndFileNameComeFromTheExecutable) {
  struct NameCase {
    const char* file;
    const char* title;
  };
  const NameCase kCases[] = {
      {"TABLETOOL.EXE", "Tabletool"},
      {"My.Table.Tool.exe", "My"},
  };
  ScratchDir dir;
  for (const NameCase& c : kCases) {
    SCOPED_TRACE(c.file);
    const auto program = dir.Path() / c.file;
    std::filesystem::copy_file(MERVO_TESTBUILD_PATH, program, std::filesystem::copy_options::overwrite_existing);
    // The alias's folder is missing: the run's table listing fails and the default display shows it
    // with the title as caption; then the close box ends the program.
    const ProgramRun halted = runProgram(dir, program.string(), aliasConfig(dir, (dir.Path() / "gone").string()),
                                  "ExcecBtn,close");
    EXPECT_EQ(halted.exitCode, 0);
    ASSERT_EQ(halted.boxes.size(), 1u);
    EXPECT_EQ(halted.boxes.front().caption, c.title);
    EXPECT_EQ(halted.boxes.front().icon, "error");
    EXPECT_EQ(halted.boxes.front().buttons, "OK");
    EXPECT_FALSE(halted.boxes.front().text.empty());
    // The last-resort display names the program's file.
    const ProgramRun failed = runProgram(dir, program.string(), dir.File("bad.conf", "[x\n"), "");
    EXPECT_EQ(failed.exitCode, 1);
    ASSERT_EQ(failed.boxes.size(), 1u);
    EXPECT_NE(failed.boxes.front().text.find(std::string(" ") + c.file + " "), std::string::npos)
        << failed.boxes.front().text;
  }
}

TEST(Program, TakesNoCommandLineOptionsOfTheToolkit) {
  ScratchDir dir;
  const std::string config = aliasConfig(dir, dir.Folder("OrvaDat"));
  const std::string state = (dir.Path() / "state").string();
  // Each of these would act on the toolkit if it read the command line: no such platform, another
  // title, another style, a mirrored layout.
  const ProgramRun run = runProgram(dir, MERVO_TESTBUILD_PATH, config, "state:" + state + ",ExitBtn",
                                    {"-platform", "nonexistent", "-qwindowtitle", "Other", "-style", "windows",
                                     "-reverse"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.boxes.empty());
  EXPECT_EQ(app_test::ReadState(state)["caption"], "Mervo Table Recovery");
}

TEST(ShippedProgram, HasNoTestHooks) {
  // The environment variables that drive the test build are not even named in the program as
  // shipped; the test build shows that the search finds them where they are.
  const auto contents = [](const char* file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string shipped = contents(MERVO_PATH);
  const std::string testBuild = contents(MERVO_TESTBUILD_PATH);
  ASSERT_FALSE(shipped.empty());
  for (const char* hook : {"MERVO_TEST_STEPS", "MERVO_MODAL_BOX_ANSWER", "MERVO_MODAL_BOX_LOG", "MERVO_TEST_FINAL_STATE",
                           "MERVO_TEST_HOLD_VERIFY"}) {
    SCOPED_TRACE(hook);
    EXPECT_EQ(shipped.find(hook), std::string::npos);
    EXPECT_NE(testBuild.find(hook), std::string::npos);
  }
  for (const char* prefix : {"MERVO_TEST", "MERVO_MODAL"}) EXPECT_EQ(shipped.find(prefix), std::string::npos) << prefix;
}

}  // namespace
