// A progress line on standard error for a person watching a terminal, erased before anything else
// is printed.
#pragma once

#include <string>

namespace vell::cli {

class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ~ProgressLine() { clear(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Shows "label: phase 37%" when the percentage changed.
  void show(const std::string& label, double fraction, const char* phase);
  // Erases the line, if one is shown.
  void clear();

 private:
  bool enabled_;
  bool shown_ = false;
  int last_ = -1;
};

}  // namespace vell::cli
