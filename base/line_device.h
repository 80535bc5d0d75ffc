// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace yarnspin {

// The line's words, from the screens down:
//   LineSettings  speed, parity, data and stop bits (base/line_settings.h)
//   LineName      how a line is named: a device path, rfc2217://, stdio, fd:N
//                 or tcp:// (base/line_name.h)
//   LineOpener    opens a LineName with LineSettings as a LineDevice; the
//                 host's is HostLineOpener (host/line_factory.h)
//   CallerLine    channel 1, the line as the screens see it: text whose lines
//                 end with a carriage return (channels/caller_line.h)
//   LineDevice    the bytes under CallerLine, queued both ways under the
//                 modem-line rules (below): the door's side of the line
//   HostLine      the host's LineDevice: a SerialLine, the line's I/O thread
//                 and a LinePort, and the PortControl between them; an
//                 OnDemandLine or a TalkingLine after its port's kind
//                 (host/line_factory.cpp)
//   SerialLine    the two 512-byte queues, the latches, the modem lines and
//                 the time limits (line/serial_line.h)
//   PortSide      the ports' side of SerialLine: what a port, the I/O thread
//                 and a port's watchers may tell the line and take from it
//                 (line/port_side.h)
//   PortControl   what SerialLine asks of the port below it: write through,
//                 wait for input, drain, release (line/serial_line.h)
//   LinePort      one kind of device: a tty, an RFC 2217 connection or a
//                 stream; read on demand by the door's thread (OnDemandPort)
//                 or, when its stream talks, by the I/O thread (TalkingPort)
//                 (host/line_port.h)
//   ModemWatcher  a tty's watcher of DSR, CTS and CD (host/modem_watcher.h)
//
// How a byte travels. A screen's showLine reaches the caller's channel
// (CallerLine), which hands the bytes to its LineDevice. On the host that is
// a HostLine (host/line_factory.cpp): its SerialLine (line/serial_line.h)
// queues them in the transmit queue under the modem-line rules and collects
// a screen there: 512 bytes on a serial line (a tty, an RFC 2217
// connection), a page on a stream, whose screen the door's thread collects
// without the line's lock. At the screen's next read of a key (or a flush,
// a shut, a suspend, or a full queue) the door's thread writes the queue to
// the device itself through the line's LinePort, in one write call when the
// device takes it all: on a serial line one write per screen under 512
// bytes, two for a reader page; on a stream one for a page. Only what the
// device does not take is left to the line's I/O thread, which is then woken
// and, asleep in poll() on the device, writes it once there is room. The
// other way, the door's thread waits for a key through the port: on a tty
// or a plain stream it reads the device itself (one read per key typed); on
// a telnet stream or an RFC 2217 connection, whose stream carries talk of
// its own, the I/O thread reads everything as it comes and wakes the door's
// thread. The port decodes what it reads (tty error marks, telnet), and
// SerialLine queues it in the receive queue, whose readKey takes it.
//
// The threads. A line has the door's thread and its I/O thread, and a tty
// line a third, its ModemWatcher, which sleeps until a modem line changes.
// They meet in SerialLine, under its lock. Every call of the port, on the
// door's thread or the I/O thread, is made under the HostLine's port lock,
// which is taken before the line's; the ModemWatcher reads the device's
// modem lines itself and tells the line (PortSide) without the port lock.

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
  // queued are not sent; throws CallerGone when nobody is on the line (a
  // line that collects a screen apart may tell it at the next receive).
  virtual void send(std::string_view bytes) = 0;
  // The pieces one after the other, as one send of all their bytes.
  virtual void sendPieces(std::span<const std::string_view> pieces) {
    for (std::string_view piece : pieces) send(piece);
  }

  // Hands what `send` queued to the device now, as far as it takes it
  // without waiting; what is left goes from the line's I/O thread. A receive,
  // shut or suspend flushes first, so a screen need call this only before a
  // wait of its own (a lock another door holds). Never throws.
  virtual void flush() noexcept {}

  // Returns the next received byte, waiting for one. Throws RunError for a
  // latched line error or overflow, and CallerGone when nobody is on the line
  // or nothing has come for the idle limit (kIdleLimit).
  virtual std::uint8_t receive() = 0;

  // As receive, but waits no later than `deadline`: returns nothing when no
  // byte has come by then. The idle limit does not apply to this wait; the
  // errors, the caller's absence and the call's end are raised as receive
  // raises them.
  virtual std::optional<std::uint8_t> receiveBy(Instant deadline) = 0;

  // Sends what is queued, drops DTR and RTS and lets the port go. Never throws.
  virtual void shut() noexcept = 0;

  // Around a command of the command interpreter: `suspend` sends what is
  // queued and lets the port go with DTR kept on, dropping unread input;
  // `resume` takes the port again with the same settings. Neither reports
  // a failure.
  virtual void suspend() noexcept = 0;
  virtual void resume() noexcept = 0;

  // Throws CallerGone once the line has seen the caller go (carrier lost,
  // connection closed, line failed) or has been shut, even while bytes wait
  // to be read; otherwise nothing. Never waits and takes no byte: for the
  // door's loops that read files without reading the line.
  virtual void checkPresent() {}

  // How many received bytes wait to be read now.
  virtual std::size_t waitingInput() = 0;
  // Drops what the caller typed and the door has not read, here and in the
  // device below, but for the oldest `keep` bytes.
  virtual void discardTypeAhead(std::size_t keep) noexcept = 0;

  // Ends the call at `deadline` (the caller's time left): a receive that
  // reaches it queues `farewell` for sending and throws CallerGone.
  virtual void limitCall(Instant deadline, std::string farewell) = 0;
};

// Thrown when the caller is no longer there (carrier lost, connection closed,
// nothing typed for too long). It ends the run in order; it is not a RunError.
struct CallerGone {
  // One line for the host's console, from what saw the caller go: the line
  // and its ports, the caller's channel (its own idle limit while it warns),
  // the host's signals, the password gate.
  std::string reason;
};

// How long a receive waits for a key before the caller counts as gone.
inline constexpr std::chrono::minutes kIdleLimit{5};

}  // namespace yarnspin
