/*
 * Installs one handler for SIGINT and SIGTERM that only sets an atomic flag, which the run reads
 * through cancelRequested.
 */
#include "cancel_signal.h"

#include <signal.h>

namespace vell::cli {
namespace {

std::atomic<bool> gCancel{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

extern "C" void requestCancel(int) { gCancel.store(true); }

}  // namespace

void catchCancelSignals() {
  struct sigaction sa {};
  sa.sa_handler = requestCancel;
  sigemptyset(&sa.sa_mask);
  // SA_RESETHAND restores the default action after the first signal, so a second one ends the
  // process.
  sa.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

const std::atomic<bool>& cancelRequested() { return gCancel; }

}  // namespace vell::cli
