/*
 * Makes a uniquely named directory with mkdtemp when constructed and removes it with all its
 * contents when destroyed. file only joins paths, while write and folder also create any missing
 * parent folders.
 */
#include "support/scratch_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace mervo::test {

namespace fs = std::filesystem;

ScratchDir::ScratchDir(std::string_view prefix, std::string_view under) {
  std::string root(under);
  if (root.empty()) {
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    root = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  }
  std::string pattern = root + "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp fills in the six X's in place, so pattern then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("no scratch directory " + pattern + ": " + std::strerror(errno));
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;  // cleaning up after a test is not part of what it checks
  fs::remove_all(path_, ignored);
}

std::string ScratchDir::file(std::string_view relative) const { return path_ + "/" + std::string(relative); }

std::string ScratchDir::write(std::string_view relative, std::string_view bytes) const {
  const fs::path to = file(relative);
  fs::create_directories(to.parent_path());
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Checked after writing, so failing to open and failing to write both throw.
  if (!out) throw std::runtime_error("cannot write " + to.string());
  return to.string();
}

std::string ScratchDir::folder(std::string_view relative) const {
  const std::string made = file(relative);
  fs::create_directories(made);
  return made;
}

}  // namespace mervo::test
