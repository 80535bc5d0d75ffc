// SPDX-License-Identifier: MIT
#include "host/wake_signal.h"

#include <signal.h>

namespace yarnspin {

int wakeSignal() {
  static const int signal = [] {
    int chosen = SIGRTMIN;
    struct sigaction action = {};
    // An ignored signal would not interrupt the call, and the default action would end the
    // process, so a handler is needed.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    sigaction(chosen, &action, nullptr);
    return chosen;
  }();
  return signal;
}

}  // namespace yarnspin
