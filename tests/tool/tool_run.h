// Running the command-line tool as a shell would, for the tool's tests.
#pragma once

#include <string>

namespace tooltest {

struct ToolRun {
  int exit = -1;
  std::string out, err;
};

// Runs `vell ARGS` through the shell with the locale settings replaced by `env` (a list of
// NAME=value words; English unless given), and returns its exit status and both streams.
ToolRun vell(const std::string& args, const std::string& env = "LANG=C");

}  // namespace tooltest
