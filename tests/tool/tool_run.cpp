/*
 * Runs the tool through a shell, reads its standard output from the pipe, and sends standard error
 * to a temporary file that is read back and then removed.
 */
#include "tool_run.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tooltest {

ToolRun vell(const std::string& args, const std::string& env) {
  static int serial = 0;
  // The process id and a rising serial keep each run's error file apart from the others.
  const std::string errFile = std::filesystem::temp_directory_path().string() + "/vell-tool-test-" +
                              std::to_string(::getpid()) + "-" + std::to_string(++serial) + ".err";
  ToolRun r;
  // Unsetting these variables leaves `env` alone to choose the language, since LC_ALL and the
  // others would override LANG.
  const std::string command =
      "env -u LC_ALL -u LC_MESSAGES -u LANGUAGE " + env + " " + VELL_TOOL + " " + args + " 2>'" + errFile + "'";
  FILE* p = popen(command.c_str(), "r");
  // If popen fails, the result keeps exit -1 and empty streams.
  if (p == nullptr) return r;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  // A run ended by a signal reports -1.
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(errFile, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  r.err = s.str();
  std::filesystem::remove(errFile);
  return r;
}

}  // namespace tooltest
