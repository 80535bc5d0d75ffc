// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace yarnspin {

// A copy that the sysop asked for (a reset's template, a confirmed deletion
// pass) is made whole up to this many bytes even when the call ends
// meanwhile, as the answer was given; past them, the host's break or a
// hang-up stops it between blocks, so that a huge file does not hold the
// door after the call.
inline constexpr std::uint64_t kCopyMadeWhole = 16 * 1024 * 1024;

// The host operator's break (Ctrl+C on the door's terminal). Thrown by
// BreakWatch::check and caught only by the run loop, which ends the run
// through its fatal stop.
struct HostBreak {};

// Whether the host has asked the door to stop: the operator's break, or the
// host ending the call (a hang-up or terminate signal). Checked between any
// two steps of the door and inside every wait of the caller's line.
class BreakWatch {
 public:
  virtual ~BreakWatch() = default;
  // Throws HostBreak once the operator has asked for a break, CallerGone once
  // the host has ended the call; the first of them counts.
  virtual void check() = 0;
  // True once the host has asked twice: the end of the run then waits for
  // nothing.
  virtual bool stopAtOnce() const noexcept = 0;
};

}  // namespace yarnspin
