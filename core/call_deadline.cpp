// SPDX-License-Identifier: MIT
#include "core/call_deadline.h"

#include <chrono>

namespace yarnspin {

std::optional<Instant> callDeadline(Instant now, int minutesLeft) {
  using std::chrono::minutes;
  // The whole minutes from now to the clock's last instant; before the
  // clock's epoch, at least as many as from the epoch.
  const Instant::duration headroom = now.time_since_epoch() < Instant::duration::zero()
                                         ? Instant::duration::max()
                                         : Instant::max() - now;
  if (minutesLeft > std::chrono::floor<minutes>(headroom).count()) return std::nullopt;
  return now + minutes(minutesLeft);
}

}  // namespace yarnspin
