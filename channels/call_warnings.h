// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace yarnspin {

// What the caller is told before the door ends the call.
inline constexpr std::string_view kFiveMinutesLeft = "You have 5 minutes left for this call.";
inline constexpr std::string_view kOneMinuteLeft = "You have 1 minute left for this call.";
inline constexpr std::string_view kDroppedWithoutKey =
    "The line will be dropped in 1 minute without a key.";

// How long before the idle limit (kIdleLimit) a caller who types nothing is warned.
inline constexpr std::chrono::minutes kIdleWarningLead{1};

// The bytes of one warning: a line break, the warning's line, a line break,
// then `redraw`, what the caller was looking at (the prompt of the wait, or
// the part of a line typed so far), so that the screen goes on below.
std::string warningBytes(std::string_view warning, std::string_view redraw);

// When the warnings of a call are due; it does no I/O and reads no clock.
// The time left: kFiveMinutesLeft and kOneMinuteLeft, 5 minutes and 1 minute
// before the call's end. Inactivity: kDroppedWithoutKey, kIdleWarningLead
// before the idle limit of a wait for a key, counted from the wait's start
// or its last key.
class CallWarnings {
 public:
  // A call that starts at `start` and ends at `callEnd` (nothing: no end).
  // A time-left warning whose moment comes before `start` is never given.
  CallWarnings(Instant start, std::optional<Instant> callEnd);

  // A wait for a key begins, or a key came, at `at`: the idle limit counts
  // from there, and its warning is due again.
  void restartIdle(Instant at);

  // When a wait for a key has next to wake: the next warning's moment or the
  // end of the idle limit, whichever is first.
  Instant nextDue() const;

  // The warning due at `now`, taken so that it is given once; nothing when
  // none is. Of the time-left warnings whose moments have passed only the
  // latest is given (a caller with 30 seconds left is not told of five
  // minutes); then the inactivity warning.
  std::optional<std::string_view> takeDue(Instant now);

  // Whether a wait for a key has reached the idle limit at `now`.
  bool idleLimitReached(Instant now) const;

 private:
  struct TimeWarning {
    Instant at;
    std::string_view line;
  };
  std::array<TimeWarning, 2> timeWarnings_{};
  std::size_t timeWarningCount_ = 0;
  std::size_t nextTimeWarning_ = 0;
  Instant idleSince_;
  bool idleWarned_ = false;
};

}  // namespace yarnspin
