// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "line/gone_reasons.h"

namespace yarnspin {

// The size of each of the line's two queues on a serial line, transmit and
// receive, and of a stream's receive queue: a serial port takes at most
// this much output in one write.
inline constexpr std::size_t kLineQueueBytes = 512;
// The size of a stream's transmit queue: a page of the door's screens, which
// leaves in one write.
inline constexpr std::size_t kStreamQueueBytes = 16 * 1024;

// The modem-status lines as the port last reported them. A port without
// modem lines keeps the defaults: DSR and CTS on, no carrier reported.
struct ModemLines {
  bool dsr = true;
  bool cts = true;
  bool cd = false;
  bool operator==(const ModemLines&) const = default;
};

// One byte as the port received it; `lineError` marks an overrun, a framing
// error or a break on it.
struct ReceivedByte {
  std::uint8_t value = 0;
  bool lineError = false;
};

// The caller's line as the ports' side sees it: the port below it, the
// line's I/O thread and the watchers a port starts. What they may tell the
// line (the bytes received, line errors, overflow, the modem lines, the
// caller gone) and what they may take from it (output to send, room for
// input); the door's calls (send, receive) are not theirs. Each call takes
// the line's lock itself: any thread may make it, never with that lock held.
class PortSide {
 public:
  // Bytes the port received. While suspended or shut, while type-ahead is
  // being discarded, and once the carrier has gone, they are dropped; a byte
  // that finds the receive queue full is dropped and sets the overflow
  // latch; a marked byte is queued with its top bit set and sets the
  // line-error latch.
  virtual void deliver(std::span<const ReceivedByte> bytes) = 0;
  // A line error with no byte to mark (an overrun). Like the next two,
  // ignored once the carrier has gone.
  virtual void lineErrorSeen() = 0;
  // A read or write of the device failed with the errno `systemError`;
  // latched as a line error that keeps the errno and its reason. Not for a
  // hang-up, which is markGone.
  virtual void transferFailed(int systemError) = 0;
  // The device dropped received bytes for want of room.
  virtual void overflowSeen() = 0;
  // The modem lines now. A carrier that was on and goes off means the caller
  // is gone.
  virtual void setModemLines(ModemLines lines) = 0;
  // The caller is gone (hang-up, closed connection); `reason` is the
  // console's line (kHungUp, kCarrierLost, or a port's own).
  virtual void markGone(std::string_view reason) = 0;

  // How many bytes the receive queue takes now. After it returned 0, the
  // line wakes its I/O thread once the door has read half the queue.
  virtual std::size_t receiveRoom() = 0;
  // Copies the oldest queued bytes that may be sent now into `out` and
  // returns the count; none while CTS or DSR is off, the caller is gone, or
  // the door's thread has output of its own to write through.
  virtual std::size_t peekOutput(std::span<std::uint8_t> out) = 0;
  // The port took the `count` oldest queued bytes.
  virtual void outputSent(std::size_t count) = 0;

 protected:
  ~PortSide() = default;
};

}  // namespace yarnspin
