#pragma once

namespace yarnspin {

// The host operator's break: Ctrl+C on the door's terminal (SIGINT).
// Thrown by `BreakSignal::check` and caught only by the run loop, which ends
// the run through its fatal stop.
struct HostBreak {};

class BreakSignal {
 public:
  // Installs the SIGINT handler. Safe to call more than once.
  static void install();

  // Throws HostBreak when a break has been recorded since the start of the run.
  static void check();

  // A descriptor that becomes readable when a break is recorded, for waits
  // that poll(): add it to the poll set and call `check` when it fires.
  static int wakeFd() noexcept;
};

}  // namespace yarnspin
