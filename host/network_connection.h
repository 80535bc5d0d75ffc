// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string>

#include "base/line_name.h"
#include "base/run_error.h"
#include "host/polled_break.h"
#include "host/unique_fd.h"

namespace yarnspin {

using SteadyTime = std::chrono::steady_clock::time_point;
using std::chrono::milliseconds;

// The error `code` about `about`, with `reason` as the reason.
RunError failure(ErrorCode code, ErrorDetail about, std::string reason);

// Milliseconds from now to `deadline`, for poll(): 0 once it has passed.
int remainingMs(SteadyTime deadline);

// Waits until `fd` is ready for `events` (false once `deadline` passes).
// Throws as `breaks` checks, once it has seen a break.
bool waitReady(int fd, short events, SteadyTime deadline, PolledBreak& breaks);

// Connects a non-blocking TCP socket to `address` (any of the addresses its
// name has) within ten seconds, with TCP_NODELAY and keep-alives that notice
// a peer gone without a word in about a minute and a half. Throws RunError
// `about` the line: "Device unavailable" for a name that cannot be resolved
// or a connection refused, "Device timeout" when none is made in time, the
// error of the system's reason otherwise (base/system_errors.h: "Too many
// files" when no socket can be made), and as `breaks` checks on a break.
UniqueFd connectTo(const NetworkAddress& address, const ErrorDetail& about, PolledBreak& breaks);

}  // namespace yarnspin
