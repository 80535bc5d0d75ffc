// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/mutex.h"

namespace yarnspin {

using Instant = std::chrono::steady_clock::time_point;
using CalendarTime = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;

// A time limit as the door's messages name it: "10 s", "250 ms".
inline std::string durationText(milliseconds length) {
  if (length.count() % 1000 == 0) return std::to_string(length.count() / 1000) + " s";
  return std::to_string(length.count()) + " ms";
}

// The clock of the door's time limits and pauses, and the wait of a thread
// on a condition. A test clock moves only when somebody waits.
class Clock {
 public:
  virtual ~Clock() = default;
  // A monotonic reading.
  virtual Instant now() = 0;
  // Waits on `changed`, a condition of `mutex`, with `mutex` let go, until
  // it is signalled or until `deadline`; without a deadline, until
  // signalled. May return early.
  virtual void wait(Mutex& mutex, CondVar& changed, std::optional<Instant> deadline)
      REQUIRES(mutex) = 0;
  // Lets `length` pass.
  virtual void sleepFor(milliseconds length) = 0;
  // The calendar time, for limits that outlast the run and that several
  // doors share through a file. A test clock gives its monotonic reading,
  // so that it moves with it.
  virtual CalendarTime calendarNow() {
    return CalendarTime(
        std::chrono::duration_cast<CalendarTime::duration>(now().time_since_epoch()));
  }
};

}  // namespace yarnspin
