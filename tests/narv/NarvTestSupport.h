// Shared pieces of the engine's tests: a scratch directory, environment variables set for one
// test, and a fixture that points the engine at a configuration written by the test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "narv/narv.h"
#include "codepage/codepage.h"
#include "mervo/status.h"
#include "support/scratch_dir.h"

namespace narvtest {

namespace fs = std::filesystem;

inline NarvResult code(mervo::Code c) { return static_cast<NarvResult>(c); }

using mervo::test::ScratchDir;

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

inline std::string utf8(const std::string& cp932) {
  std::optional<std::string> text = codepage::cp932ToUtf8(cp932);
  return text ? *text : "<not code page 932: " + cp932 + ">";
}

inline std::string cp932(const std::string& utf8Text) {
  std::optional<std::string> text = codepage::utf8ToCp932(utf8Text);
  if (!text) throw std::runtime_error("not representable in code page 932: " + utf8Text);
  return *text;
}

// The entries of the latest failure with this code, as UTF-8.
inline std::vector<std::string> entriesUtf8(NarvResult failure) {
  std::vector<std::string> entries;
  for (std::uint16_t index = 0;; ++index) {
    char text[4096];
    if (NarvGetErrorEntry(failure, index, text, sizeof text) != 0) break;
    entries.push_back(utf8(text));
  }
  return entries;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

// The engine, started on a configuration the test writes. The user and system locations are
// moved into the scratch directory so that nothing of the machine's own set-up leaks in.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { NarvStopEngine(); }

  // Writes narv.conf with this text and names it in NARV_CONFIG; returns its path.
  fs::path configure(const std::string& text) {
    const fs::path file = scratch_.write("narv.conf", text);
    config_.emplace("NARV_CONFIG", file.string());
    return file;
  }
  NarvResult start(const std::string& text) {
    configure(text);
    return NarvStartEngine();
  }

  // Every record of a database list, in order.
  static std::vector<NarvDatabaseDesc> allDatabases() {
    NarvHandle list = 0;
    EXPECT_EQ(NarvListDatabases(&list), 0);
    std::vector<NarvDatabaseDesc> records;
    NarvDatabaseDesc desc;
    while (NarvFetchNext(list, 0, &desc, nullptr) == 0) records.push_back(desc);
    EXPECT_EQ(NarvCloseList(&list), 0);
    return records;
  }

  ScratchDir scratch_;
  ScopedEnv narvConfig_{"NARV_CONFIG", std::nullopt};
  ScopedEnv xdg_{"XDG_CONFIG_HOME", scratch_.file("xdg")};
  ScopedEnv home_{"HOME", scratch_.file("home")};
  std::optional<ScopedEnv> config_;
};

// A field of a record as text: up to its first zero byte, or whole.
template <std::size_t N>
std::string field(const char (&bytes)[N]) {
  std::size_t length = 0;
  while (length < N && bytes[length] != '\0') ++length;
  return std::string(bytes, length);
}

}  // namespace narvtest
