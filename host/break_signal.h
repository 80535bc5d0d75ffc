// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include "base/host_break.h"
#include "host/call_end_signal.h"

namespace yarnspin {

// The signals that BreakSignal takes.
inline constexpr int kBreakSignals[] = {SIGINT, SIGHUP, SIGTERM};

// The host's signals on Linux: Ctrl+C on the door's terminal (SIGINT) is the
// operator's break; SIGHUP (the caller's pty gone) and SIGTERM (the host
// stopping the door) end the call in order. One per process.
class BreakSignal final : public BreakWatch {
 public:
  // The process's watch, its handlers installed. Safe to call again.
  static BreakSignal& install();
  // The process's break, as the waits of the host's ports look at it.
  static BreakSignal& instance() noexcept;

  // Throws HostBreak when the first of the signals was SIGINT, CallerGone
  // when it was SIGHUP or SIGTERM.
  void check() override;
  // True once a second signal has come.
  bool stopAtOnce() const noexcept override;
  // True once any of the signals has come: for work that must not throw
  // but should stop (check says how the run ends).
  bool asked() const noexcept;

  // A descriptor that becomes readable when a break is recorded, for waits
  // that poll(): add it to the poll set and call `check` when it fires; read
  // it empty to wait for the next break.
  static int wakeFd() noexcept;

  // Has the handler tell `ends` of each signal it records from now on (the
  // waits that only a signal ends learn of the call's end through it);
  // nullptr stops it. `ends` must outlive the telling.
  static void tell(CallEndSignal* ends) noexcept;

 private:
  BreakSignal() = default;
};

}  // namespace yarnspin
