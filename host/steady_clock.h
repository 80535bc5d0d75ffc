// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"

namespace yarnspin {

// The host's monotonic clock and plain condition-variable waits.
class SteadyClock final : public Clock {
 public:
  Instant now() override;
  void wait(Mutex& mutex, CondVar& changed, std::optional<Instant> deadline) override
      REQUIRES(mutex);
  void sleepFor(milliseconds length) override;
  CalendarTime calendarNow() override;
};

}  // namespace yarnspin
