/*
 * Blocks the listed signals for the object's lifetime, lets the owner ask whether one is waiting,
 * and then restores the earlier mask.
 */
#include "platform/held_signals.h"

namespace kv {

namespace {

constexpr int kHeldSignals[] = {SIGTERM, SIGHUP, SIGINT};

}  // namespace

HeldSignals::HeldSignals() {
  sigemptyset(&held_);
  for (int sig : kHeldSignals) sigaddset(&held_, sig);
  // If blocking fails, pending() stays false and the destructor leaves the mask alone.
  active_ = sigprocmask(SIG_BLOCK, &held_, &previous_) == 0;
}

HeldSignals::~HeldSignals() {
  if (active_) sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

bool HeldSignals::pending() const {
  if (!active_) return false;
  sigset_t waiting;
  if (sigpending(&waiting) != 0) return false;
  for (int sig : kHeldSignals)
    if (sigismember(&waiting, sig) == 1) return true;
  return false;
}

}  // namespace kv
