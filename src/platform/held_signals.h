// Holds back the signals that end the program (SIGTERM, SIGHUP, SIGINT) while an image is
// written, so that the image can write out the sectors it has gathered and say where it stopped
// before the signal takes effect. The writer polls pending() with the keyboard; a held signal is
// delivered, with its usual effect, when the HeldSignals object goes.
#pragma once

#include <csignal>

namespace kv {

class HeldSignals {
 public:
  HeldSignals();
  // Restores the signal mask of before: a signal that arrived meanwhile is delivered now.
  ~HeldSignals();
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

  // True when one of the held signals has arrived.
  bool pending() const;

 private:
  sigset_t held_{};
  sigset_t previous_{};
  bool active_ = false;
};

}  // namespace kv
