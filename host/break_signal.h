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

  // True once a second break has been recorded: the host wants the door gone
  // now, so the end of the run waits for nothing (no output left to drain).
  static bool stopAtOnce() noexcept;

  // A descriptor that becomes readable when a break is recorded, for waits
  // that poll(): add it to the poll set and call `check` when it fires; read
  // it empty to wait for the next break.
  static int wakeFd() noexcept;
};

}  // namespace yarnspin
