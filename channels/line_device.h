#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "channels/serial_params.h"

namespace yarnspin {

// The serial port under the caller's channel, as the door's one thread of
// control sees it. Implementations queue bytes in both directions and apply
// the modem-line rules; every byte passes unchanged.
class LineDevice {
 public:
  LineDevice() = default;
  LineDevice(const LineDevice&) = delete;
  LineDevice& operator=(const LineDevice&) = delete;
  virtual ~LineDevice() = default;

  // Queues `bytes` for sending, in order. Returns once every byte is queued;
  // waits only while the transmit queue is full or a modem line holds output.
  // Throws RunError (e.g. "Device timeout"), in which case the bytes not yet
  // queued are not sent; throws CallerGone when nobody is on the line.
  virtual void send(std::string_view bytes) = 0;

  // Returns the next received byte, waiting for one without a limit of the
  // door's own. Throws RunError for a latched line error or overflow, and
  // CallerGone when nobody is on the line.
  virtual std::uint8_t receive() = 0;

  // Sends what is queued, drops DTR and RTS and lets the port go. Never throws.
  virtual void shut() noexcept = 0;

  // Around a command of the command interpreter: `suspend` sends what is
  // queued and lets the port go with DTR kept on, dropping unread input;
  // `resume` takes the port again with the same settings. Neither reports
  // a failure.
  virtual void suspend() noexcept = 0;
  virtual void resume() noexcept = 0;
};

// Opens COM`port` (1 or 2) with the settings that its parameter text gave.
// Throws RunError as the open rules say ("Device unavailable", "Device
// timeout", ...).
using LineOpener =
    std::function<std::unique_ptr<LineDevice>(int port, const LineSettings& settings)>;

// Thrown when the caller is no longer there (carrier lost, connection closed,
// nothing typed for too long). It ends the run in order; it is not a RunError.
struct CallerGone {
  std::string reason;  // one line for the host's console, e.g. "Caller hung up."
};

}  // namespace yarnspin
