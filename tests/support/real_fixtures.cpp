/*
 * Finds the folder of real tables named at build time and copies one table with its companion
 * files into a test folder. realFixtures is the gate: when it is empty, realFixture gives empty
 * paths and copyRealTable throws.
 */
#include "support/real_fixtures.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace mervo::test {

namespace fs = std::filesystem;

namespace {

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

}  // namespace

std::string realFixtures() {
  const std::string dir = MERVO_REAL_FIXTURES;
  std::error_code ec;
  // The error_code overload makes an unreadable folder count as absent instead of throwing.
  if (dir.empty() || !fs::is_regular_file(fs::path(dir) / "MANIFEST.md", ec)) return {};
  return dir;
}

std::string realFixture(const std::string& relative) {
  const std::string dir = realFixtures();
  return dir.empty() ? std::string() : dir + "/" + relative;
}

std::string copyRealTable(const std::string& relative, const std::string& dir) {
  const fs::path from = realFixture(relative);
  if (from.empty()) throw std::runtime_error("no real fixtures folder for " + relative);
  // Companions match by stem compared in upper case, so ORDERS.DB brings orders.PX and Orders.mb
  // along; files without an extension are skipped.
  const std::string stem = upper(from.stem().string());
  for (const fs::directory_entry& e : fs::directory_iterator(from.parent_path())) {
    const fs::path& p = e.path();
    if (!e.is_regular_file() || !p.has_extension() || upper(p.stem().string()) != stem) continue;
    // Bytes only: the copy is the test's to damage, whatever the original's permissions.
    std::ifstream in(p, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream out(fs::path(dir) / p.filename(), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed read or a failed write throws, naming the file.
    if (!in || !out) throw std::runtime_error("cannot copy " + p.string() + " into " + dir);
  }
  return (fs::path(dir) / from.filename()).string();
}

}  // namespace mervo::test
