// The real third-party tables (the build's MERVO_REAL_FIXTURES): read in place, never written;
// a test that changes one works on a copy.
#pragma once

#include <string>

namespace mervo::test {

// The folder, or empty when the build names none or it holds no MANIFEST.md.
std::string realFixtures();
// realFixtures() + "/" + relative, or empty when the folder is absent.
std::string realFixture(const std::string& relative);
// Copies a real table (the file and every file of the same folder with its stem, in any letter
// case) into dir; returns the copy's path.
std::string copyRealTable(const std::string& relative, const std::string& dir);

}  // namespace mervo::test

#define SKIP_WITHOUT_REAL_FIXTURES()                                                      \
  do {                                                                                    \
    if (mervo::test::realFixtures().empty())                                              \
      GTEST_SKIP() << "real fixtures folder not found (CMake cache MERVO_REAL_FIXTURES)"; \
  } while (0)
