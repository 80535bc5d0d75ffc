// SPDX-License-Identifier: MIT
#include "host/steady_clock.h"

#include <thread>

namespace yarnspin {

// Backs waits and sleeps with the standard library, keeping deadlines on a clock that changes to
// the system time do not move.
Instant SteadyClock::now() {
  return std::chrono::steady_clock::now();
}

void SteadyClock::wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                       std::optional<Instant> deadline) {
  // Both waits can wake without a notification, so the caller rechecks its condition.
  if (deadline) {
    changed.wait_until(lock, *deadline);
  } else {
    changed.wait(lock);
  }
}

void SteadyClock::sleepFor(milliseconds length) {
  std::this_thread::sleep_for(length);
}

CalendarTime SteadyClock::calendarNow() {
  return std::chrono::system_clock::now();
}

}  // namespace yarnspin
