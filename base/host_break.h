#pragma once

namespace yarnspin {

// The host operator's break (Ctrl+C on the door's terminal). Thrown by
// BreakWatch::check and caught only by the run loop, which ends the run
// through its fatal stop.
struct HostBreak {};

// Whether the host operator has asked for a break. Checked between any two
// steps of the door and inside every wait of the caller's line.
class BreakWatch {
 public:
  virtual ~BreakWatch() = default;
  // Throws HostBreak once a break has been asked for.
  virtual void check() = 0;
  // True once the host wants the door gone at once (a second break): the end
  // of the run then waits for nothing.
  virtual bool stopAtOnce() const noexcept = 0;
};

}  // namespace yarnspin
