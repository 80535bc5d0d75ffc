// SPDX-License-Identifier: MIT
#pragma once

#include "base/host_break.h"

namespace yarnspin {

// The host's break as the host's waits in poll() see it: the checks of
// BreakWatch, and a descriptor to wait on beside the wait's own. Handed to
// the ports and the line that wait for the host's devices.
class PolledBreak : public BreakWatch {
 public:
  // Becomes readable when a break is recorded: a wait in poll() adds it to
  // its set and runs `check` when it fires. Only the line's I/O thread reads
  // it empty, and then wakes the door's thread to notice the break. -1 when
  // there is none: poll() skips it, and a wait sees a break at its checks.
  virtual int wakeFd() const noexcept = 0;
};

}  // namespace yarnspin
