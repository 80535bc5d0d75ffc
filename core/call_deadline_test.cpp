// SPDX-License-Identifier: MIT
#include "core/call_deadline.h"

#include <gtest/gtest.h>

#include <climits>

namespace yarnspin {
namespace {

using std::chrono::hours;
using std::chrono::minutes;

// The clock counts nanoseconds in 64 bits: its last instant is 153,722,867
// minutes and a little after its epoch, and the edge moves down with the
// time since the epoch (the machine's uptime for the steady clock).
TEST(CallDeadline, ADeadlinePastTheClocksLastInstantIsNoLimit) {
  struct Case {
    Instant now;
    int minutesLeft;
    std::optional<Instant> deadline;
  };
  const Instant epoch{};
  const Instant uptime = epoch + hours(1000);
  const Instant late = Instant::max() - minutes(10);
  const Case cases[] = {
      {epoch, 0, epoch},
      {epoch, 60, epoch + minutes(60)},
      {epoch, 153'722'867, epoch + minutes(153'722'867)},
      {epoch, 153'722'868, std::nullopt},
      {epoch, INT_MAX, std::nullopt},
      {uptime, 153'662'867, uptime + minutes(153'662'867)},
      {uptime, 153'662'868, std::nullopt},
      {late, 10, Instant::max()},
      {late, 11, std::nullopt},
      {Instant::max(), 0, Instant::max()},
      {Instant::max(), 1, std::nullopt},
      {epoch - hours(1), 153'722'867, epoch - hours(1) + minutes(153'722'867)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(callDeadline(c.now, c.minutesLeft), c.deadline)
        << c.now.time_since_epoch().count() << " ns + " << c.minutesLeft << " min";
  }
}

}  // namespace
}  // namespace yarnspin
