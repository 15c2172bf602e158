/*
 * Draws a self-overwriting status line on standard error, redrawn only when the whole percentage
 * changes.
 */
#include "progress.h"

#include <cstdio>

namespace vell::cli {

void ProgressLine::show(const std::string& label, double fraction, const char* phase) {
  if (!enabled_) return;
  // Truncates, so 0.379 gives 37; values outside 0 to 1 are clamped to 0 or 100.
  const int pct = fraction <= 0 ? 0 : fraction >= 1 ? 100 : static_cast<int>(fraction * 100);
  if (pct == last_ && shown_) return;
  last_ = pct;
  shown_ = true;
  std::fprintf(stderr, "\r\033[K%s: %s %d%%", label.c_str(), phase, pct);
  std::fflush(stderr);
}

void ProgressLine::clear() {
  if (!enabled_ || !shown_) return;
  std::fprintf(stderr, "\r\033[K");
  std::fflush(stderr);
  shown_ = false;
  last_ = -1;
}

}  // namespace vell::cli
