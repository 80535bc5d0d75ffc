#pragma once

#include "base/host_break.h"

namespace yarnspin {

// The host operator's break on Linux: Ctrl+C on the door's terminal, SIGINT.
// One per process.
class BreakSignal final : public BreakWatch {
 public:
  // The process's break, its SIGINT handler installed. Safe to call again.
  static BreakSignal& install();
  // The process's break, as the waits of the host's ports look at it.
  static BreakSignal& instance() noexcept;

  // Throws HostBreak once a SIGINT has come since the start of the run.
  void check() override;
  // True once a second SIGINT has come.
  bool stopAtOnce() const noexcept override;

  // A descriptor that becomes readable when a break is recorded, for waits
  // that poll(): add it to the poll set and call `check` when it fires; read
  // it empty to wait for the next break.
  static int wakeFd() noexcept;

 private:
  BreakSignal() = default;
};

}  // namespace yarnspin
