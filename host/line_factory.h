// SPDX-License-Identifier: MIT
#pragma once

#include "base/clock.h"
#include "base/host_break.h"
#include "base/line_name.h"
#include "host/stream_port.h"

namespace yarnspin {

// The host's one line factory: a terminal device (a serial port, a USB
// adapter, a pty), a port on a network serial server (RFC 2217), or a stream
// that a BBS hands the door (standard input and output, an inherited
// descriptor, a TCP port to connect to), each opened by its kind's port. The opened line follows
// the modem-line rules of SerialLine, with one I/O thread per line that moves its bytes in the
// background.
class HostLineOpener final : public LineOpener {
 public:
  HostLineOpener(Clock& clock, BreakWatch& breaks, StreamOptions streams = {})
      : clock_(clock), breaks_(breaks), streams_(streams) {}

  std::unique_ptr<LineDevice> open(const LineName& name, const LineSettings& settings,
                                   std::string_view label) override;

 private:
  Clock& clock_;
  BreakWatch& breaks_;
  StreamOptions streams_;
};

}  // namespace yarnspin
