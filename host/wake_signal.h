// SPDX-License-Identifier: MIT
#pragma once

namespace yarnspin {

// The signal that interrupts one of the door's own threads in a blocking
// call (poll, a modem-status wait) when nothing else can reach it: its
// handler does nothing, and it is installed without SA_RESTART, so the call
// fails with EINTR. The first call installs it.
int wakeSignal();

}  // namespace yarnspin
