// SPDX-License-Identifier: MIT
#pragma once

namespace yarnspin {

// Whether the call has ended, for a wait that is not on the caller's line
// and so does not see the line's own checks: a file's lock that another
// program holds, the end of a copy program. The call ends when the caller hangs up (as the line sees
// it), the host sends its hang-up or terminate signal, or the operator
// presses Break. Such a wait looks at `check` before it waits and again
// each time it wakes; the host's implementation also wakes it when the call
// ends (host/call_end_signal.h).
class CallEnd {
 public:
  virtual ~CallEnd() = default;
  // Returns while the call goes on. Once it has ended, throws what ends the
  // run: HostBreak after the operator's break, CallerGone (with the
  // console's line) after a hang-up or the host's signal.
  virtual void check() = 0;
};

}  // namespace yarnspin
