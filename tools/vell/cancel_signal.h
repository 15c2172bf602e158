// Ctrl-C and SIGTERM during a run: the rebuild under way stops at its next safe point before its
// swap and is undone, and no further table is taken. A second signal ends the tool at once (the
// next call on the table finishes or undoes what was interrupted).
#pragma once

#include <atomic>

namespace vell::cli {

void catchCancelSignals();
// Set once a signal came.
const std::atomic<bool>& cancelRequested();

}  // namespace vell::cli
