// SPDX-License-Identifier: MIT
#include "host/steady_clock.h"

#include <thread>

namespace yarnspin {

Instant SteadyClock::now() {
  return std::chrono::steady_clock::now();
}

// Does not tell a timeout from a notification, so the caller must recheck its condition and now()
// afterwards.
void SteadyClock::wait(Mutex& mutex, CondVar& changed, std::optional<Instant> deadline) {
  if (deadline) {
    changed.waitUntil(mutex, *deadline);
  } else {
    changed.wait(mutex);
  }
}

void SteadyClock::sleepFor(milliseconds length) {
  std::this_thread::sleep_for(length);
}

CalendarTime SteadyClock::calendarNow() {
  // Wall time can jump when the host's clock is set; now() cannot go back.
  return std::chrono::system_clock::now();
}

}  // namespace yarnspin
