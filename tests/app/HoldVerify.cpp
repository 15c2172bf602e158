// In the program's test build: MERVO_TEST_HOLD_VERIFY=<folder> holds the run inside its first table's
// verification, so that another process can look at the screen while a step is in progress. The
// first call of VellVerifyTable writes <folder>/held, then waits until <folder>/release exists (a
// minute at most) and goes on to the real library. Every verify call is appended to <folder>/calls.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "ScriptedSeams.h"

namespace {

const bool kHoldInstalled = [] {
  const char* folder = std::getenv("MERVO_TEST_HOLD_VERIFY");
  if (folder == nullptr || *folder == '\0') return false;
  const std::filesystem::path dir(folder);
  seams::OnCall([dir, calls = 0](const seams::Call& call) mutable {
    if (call.text.rfind("VellVerifyTable(", 0) != 0) return;
    std::ofstream(dir / "calls", std::ios::app) << call.text << "\n";
    if (++calls != 1) return;
    std::ofstream(dir / "held") << "held\n";
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(dir / "release") && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  return true;
}();

}  // namespace
