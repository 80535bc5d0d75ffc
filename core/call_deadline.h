// SPDX-License-Identifier: MIT
#pragma once

#include <optional>

#include "base/clock.h"

namespace yarnspin {

// The instant at which a call that may last `minutesLeft` (0 or more) more
// minutes from `now` ends; nothing when that instant lies past the last one
// the clock can hold, which means the call has no limit.
std::optional<Instant> callDeadline(Instant now, int minutesLeft);

}  // namespace yarnspin
