// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "line/port_side.h"
#include "line/serial_params.h"
#include "host/line_port.h"
#include "host/modem_watcher.h"

namespace yarnspin {

// Opens the terminal device at `path` for the caller's line: raw, at the
// speed and framing of `settings`, with what it received before discarded.
// DTR and RTS are left to the line. The status calls on the device (its
// modem lines, the wait for them to change, its counts of lost bytes) are
// those of `statusOf` for the device's descriptor; a device that answers the
// modem-line call as one it does not have (a pseudo-terminal) counts as one
// whose DSR and CTS are always on, and gets no status call after it. Throws
// RunError "Bad file name" for a speed that the kernel has no setting for,
// "Device unavailable" when the device does not exist or is not a terminal,
// and the mapped errno otherwise; the errors are `about` the port, with the
// reason filled in.
using StatusOf = std::function<std::unique_ptr<SerialStatus>(int fd)>;
std::unique_ptr<OnDemandPort> openTtyPort(const std::string& path, const LineSettings& settings,
                                          const ErrorDetail& about,
                                          const StatusOf& statusOf = deviceStatus);

// Sets `tio` for the caller's line: no echo, no translation of any byte
// either way, no flow control of the kernel's own, the speed and framing of
// `settings`, carrier ignored by the kernel, DTR dropped when the device is
// finally closed. Breaks and framing errors come in marked (PARMRK); framing
// errors only without parity, since parity is never checked.
void setLineTermios(termios& tio, const LineSettings& settings);

// The termios speed constant of `bitsPerSecond`, when the kernel has one.
std::optional<speed_t> speedConstant(int bitsPerSecond);

// Undoes the marks of a terminal read with PARMRK: 255 255 is a 255; 255 0 x
// is x received with a framing error, or a break when x is 0. A mark split
// across reads is carried over.
class MarkedInputDecoder {
 public:
  // Appends the bytes of `raw` to `out`, with their error marks.
  void decode(std::span<const std::uint8_t> raw, std::vector<ReceivedByte>& out);
  // Forgets a partial mark (after input was thrown away).
  void reset() { pending_ = 0; }

 private:
  int pending_ = 0;  // bytes of a mark seen so far: 255, then 0
};

}  // namespace yarnspin
