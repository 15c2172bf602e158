// A temporary directory for one test (or one fuzzing process), removed with everything in it
// when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace mervo::test {

class ScratchDir {
 public:
  // A new directory named <prefix>-XXXXXX under `under`, or under $TMPDIR (else /tmp) when
  // `under` is empty. Throws std::runtime_error when none can be made.
  explicit ScratchDir(std::string_view prefix = "mervo-test", std::string_view under = {});
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative; makes nothing.
  std::string file(std::string_view relative) const;
  // Writes a file (making its folders) and returns its path.
  std::string write(std::string_view relative, std::string_view bytes) const;
  // Makes a folder (and its parents) and returns its path.
  std::string folder(std::string_view relative) const;

 private:
  std::string path_;
};

}  // namespace mervo::test
