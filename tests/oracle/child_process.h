// Runs a program in a child process with a time limit and collects what it printed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace oracle {

struct ChildResult {
  bool started = false;
  bool timedOut = false;   // killed after the time limit
  int exitCode = -1;       // when it exited
  int signal = 0;          // when a signal ended it (SIGABRT for pxlib's stack-smashing abort)
  std::string out, err;

  bool exitedCleanly() const { return started && !timedOut && signal == 0 && exitCode == 0; }
  std::string describe() const;  // "exit 0", "signal 6", "timed out after the limit"
};

// argv[0] is the program's path; no shell and no PATH lookup are involved.
ChildResult runChild(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace oracle
