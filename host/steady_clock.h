// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"

namespace yarnspin {

// The host's monotonic clock and plain condition-variable waits.
class SteadyClock final : public Clock {
 public:
  Instant now() override;
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
            std::optional<Instant> deadline) override;
  void sleepFor(milliseconds length) override;
  CalendarTime calendarNow() override;
};

}  // namespace yarnspin
