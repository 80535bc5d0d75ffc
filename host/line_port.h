// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "line/port_side.h"

namespace yarnspin {

// One kind of device under the caller's line: a tty, a network serial
// server, or a byte stream (standard input and output, an inherited
// descriptor, a TCP connection). The line's I/O thread polls `descriptor` and
// moves bytes with readAvailable and writeSome. The door's thread makes the
// control calls, and moves bytes too: it writes a screen with writeSome, and
// on a port that reads on demand it reads with readAvailable while it waits
// for a key. The owner makes every call, on either thread, `descriptor` and
// `start` included, under one lock, so no call may block for long but close
// (made once the I/O thread has stopped): a drain goes in steps, and the
// owner waits between them without the lock. The watchers that `start` may
// begin report to the line only, never through the port.
class LinePort {
 public:
  LinePort() = default;
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;
  virtual ~LinePort() = default;

  // Starts reporting to `line`: the modem lines as they are now and as they
  // change. `line` outlives the port's use.
  virtual void start(PortSide& line) = 0;

  // The descriptor to poll for input and the end of the connection, and the
  // one to poll for output room: one and the same but on a pair of pipes.
  virtual int descriptor() const noexcept = 0;
  virtual int outputDescriptor() const noexcept { return descriptor(); }

  // True while the port holds bytes of its own to write (protocol answers,
  // escaped output); the I/O thread then polls for output room.
  virtual bool hasBacklog() const noexcept { return false; }

  // Whether the I/O thread polls for input while the receive queue takes
  // `room` more bytes. A device with a buffer of its own (a tty) keeps what
  // the queue cannot take; a port whose control comes in the same stream
  // (telnet) goes on reading, so that a modem-line report or the end of the
  // connection is acted on at once, and holds the data bytes the queue
  // cannot take, up to a bound past which the network pushes back.
  virtual bool wantsInput(std::size_t room) const noexcept { return room > 0; }

  // True while the port holds received data bytes that the line has not taken.
  virtual bool holdsInput() const noexcept { return false; }

  // Whether the door's thread may read the port only while it waits for a
  // key: true for a port whose stream holds nothing but the caller's bytes,
  // whose device keeps what arrives meanwhile, and whose end poll() reports
  // without a read (see PortControl::readsOnDemand).
  virtual bool readsOnDemand() const noexcept { return false; }

  // Hands over what the port holds, then reads what has arrived, without
  // blocking, and reports it to the line: bytes, line errors, modem lines,
  // the end of the connection. Hands over no more than `limit` bytes.
  // Returns false once nothing more can arrive.
  virtual bool readAvailable(std::size_t limit) noexcept = 0;

  // Writes the backlog and then what it can of `bytes` without blocking;
  // returns how many of `bytes` it took.
  virtual std::size_t writeSome(std::span<const std::uint8_t> bytes) noexcept = 0;

  virtual void setControlLines(bool dtr, bool rts) noexcept = 0;
  // Throws away input that the device holds and has not handed over.
  virtual void discardInput() noexcept = 0;

  // Where a drain stands after one of its steps: done once what the port
  // took has left it (or the connection is gone); otherwise the owner waits,
  // without the lock, for output room on `descriptor` when it is one, else
  // for `lookAgainIn`, and then takes the next step.
  struct DrainStep {
    bool done = true;
    int descriptor = -1;
    std::chrono::milliseconds lookAgainIn{0};
  };
  // One step of a drain: hands on what the port holds as far as the device
  // takes it now, without waiting, and says how the drain stands.
  virtual DrainStep drainStep() noexcept = 0;
  // Throws away what the port still has to send: the drain's time is up.
  virtual void dropOutput() noexcept = 0;
  // Stops the watchers and lets the device go.
  virtual void close() noexcept = 0;
};

}  // namespace yarnspin
