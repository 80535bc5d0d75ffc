// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include <string_view>

#include "host/call_end_signal.h"
#include "host/polled_break.h"

namespace yarnspin {

// The signals that BreakSignal takes.
inline constexpr int kBreakSignals[] = {SIGINT, SIGHUP, SIGTERM};

// The console's lines for the call that SIGHUP and SIGTERM end.
inline constexpr std::string_view kHangUpSignal = "Caller hung up (hang-up signal).";
inline constexpr std::string_view kTerminateSignal = "Stopped by the host (terminate signal).";

// The host's signals on Linux: Ctrl+C on the door's terminal (SIGINT) is the
// operator's break; SIGHUP (the caller's pty gone) and SIGTERM (the host
// stopping the door) end the call in order. One per process.
class BreakSignal final : public PolledBreak {
 public:
  // The process's watch, its handlers installed. Safe to call again.
  static BreakSignal& install();
  // The process's break, for a copy of the command interpreter that stops
  // on it; the ports and the line are handed it.
  static BreakSignal& instance() noexcept;

  // Throws HostBreak when the first of the signals was SIGINT, CallerGone
  // when it was SIGHUP or SIGTERM.
  void check() override;
  // True once a second signal has come.
  bool stopAtOnce() const noexcept override;
  // True once any of the signals has come: for work that must not throw
  // but should stop (check says how the run ends).
  bool asked() const noexcept;

  // The read end of a pipe that each recorded signal writes a byte to.
  int wakeFd() const noexcept override;

  // Has the handler tell `ends` of each signal it records from now on (the
  // waits that only a signal ends learn of the call's end through it);
  // nullptr stops it. `ends` must outlive the telling.
  static void tell(CallEndSignal* ends) noexcept;

 private:
  BreakSignal() = default;
};

}  // namespace yarnspin
