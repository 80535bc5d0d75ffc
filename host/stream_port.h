// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <vector>

#include "base/line_name.h"
#include "base/run_error.h"
#include "host/line_port.h"
#include "host/polled_break.h"

namespace yarnspin {

// How the door speaks on a stream that a BBS hands it.
struct StreamOptions {
  // The stream is raw telnet from the caller's client and the door is the
  // server end (offers at the start, refusals, commands removed, 255
  // doubled); otherwise the BBS has decoded it and the door never sends IAC.
  bool telnet = false;
  // The descriptors that were open when the door started: only those can be
  // a line the BBS handed over (by then the door's own files have others).
  std::vector<int> inherited = {};
};

// The descriptors open in the process now, to be taken before it opens any.
std::vector<int> openDescriptors();

// The caller's line on a byte stream: the door's standard input and output
// (put in raw mode for the run when they are a terminal, and put back as they
// were), an inherited descriptor (a socket, one end of a socket pair), or a
// TCP connection the door makes. A stream has no modem lines: DSR and CTS
// count as on. A carriage return followed by a line feed or a NUL comes in
// as one carriage return. End of file, a reset connection, EIO or EPIPE mean
// the caller has gone. A telnet stream is a port that talks (TalkingPort),
// a plain one a port read on demand (OnDemandPort). The errors are `about`
// the line, with the reason filled in.

// Throws RunError "Device unavailable" when standard input or output is not open.
AnyLinePort openStdioPort(const StreamOptions& options, const ErrorDetail& about);

// Throws RunError "Device unavailable" when `fd` is not open, or is open for
// reading only or writing only.
AnyLinePort openDescriptorPort(int fd, const StreamOptions& options, const ErrorDetail& about);

// Connects to `address`, a host break ending the wait (see connectTo for its
// errors).
AnyLinePort openTcpPort(const NetworkAddress& address, const StreamOptions& options,
                        const ErrorDetail& about, PolledBreak& breaks);

}  // namespace yarnspin
