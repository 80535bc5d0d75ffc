// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/host_break.h"
#include "base/line_name.h"
#include "line/serial_line.h"
#include "host/call_end_signal.h"
#include "host/line_port.h"
#include "host/polled_break.h"
#include "host/stream_port.h"

namespace yarnspin {

// The host's one line factory: a terminal device (a serial port, a USB
// adapter, a pty), a port on a network serial server (RFC 2217), or a stream
// that a BBS hands the door (standard input and output, an inherited
// descriptor, a TCP port to connect to), each opened by its kind's port. The
// opened line follows the modem-line rules of SerialLine, with an I/O thread
// of its own that sends what the device did not take at once and watches the
// device while the door goes on (and, on a tty, a modem watcher).
class HostLineOpener final : public LineOpener {
 public:
  // Each line opened tells `ends`, when given, that the caller has gone.
  HostLineOpener(Clock& clock, PolledBreak& breaks, StreamOptions streams = {},
                 CallEndSignal* ends = nullptr)
      : clock_(clock), breaks_(breaks), streams_(streams), ends_(ends) {}

  std::unique_ptr<LineDevice> open(const LineName& name, const LineSettings& settings,
                                   std::string_view label) override;

 private:
  Clock& clock_;
  PolledBreak& breaks_;
  StreamOptions streams_;
  CallEndSignal* ends_;
};

// The caller's line on `port`, as HostLineOpener makes it for a name: a
// SerialLine with `limits`, its I/O thread and the port, read as the port's
// kind says, opened (DTR and RTS raised, DSR awaited), which tells `ends`
// when the caller goes. Throws as HostLineOpener::open does.
std::unique_ptr<LineDevice> openHostLine(AnyLinePort port, Clock& clock, PolledBreak& breaks,
                                         const ErrorDetail& about, SerialLine::Limits limits = {},
                                         CallEndSignal* ends = nullptr);

}  // namespace yarnspin
