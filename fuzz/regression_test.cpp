// Every input that once made a fuzz target fail, run through that target again.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// MERVO_FUZZ_REGRESSIONS is the folder of the target this binary was built with.
std::vector<fs::path> savedInputs(const fs::path& dir) {
  std::vector<fs::path> files;
  if (fs::is_directory(dir))
    for (const auto& e : fs::directory_iterator(dir))
      if (e.is_regular_file() && e.path().filename().string()[0] != '.') files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegressions, TargetSurvivesEverySavedInput) {
  const std::vector<fs::path> inputs = savedInputs(MERVO_FUZZ_REGRESSIONS);
  if (inputs.empty()) GTEST_SKIP() << "no saved inputs in " << MERVO_FUZZ_REGRESSIONS;
  for (const fs::path& p : inputs) {
    SCOPED_TRACE(p.filename().string());
    std::ifstream in(p, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
  }
}

}  // namespace
