// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <variant>

#include "line/port_side.h"

namespace yarnspin {

// The console's line for a caller whose stream or network connection the
// other end closed.
inline constexpr std::string_view kConnectionClosed = "Caller hung up (connection closed).";

// One kind of device under the caller's line: a tty, a network serial
// server, or a byte stream (standard input and output, an inherited
// descriptor, a TCP connection). Who reads it is the port's kind: the door's
// thread, while it waits for a key (OnDemandPort), or the line's I/O thread,
// as input comes (TalkingPort). The I/O thread polls `descriptor`, reads as
// its kind says, and writes what the door's thread left with writeSome; the
// door's thread makes the control calls and writes a screen itself with
// writeSome. The owner makes every call, on either thread, `descriptor` and
// `start` included, under one lock, so no call may block for long but close
// (made once the I/O thread has stopped): a drain goes in steps, and the
// owner waits between them without the lock. The watchers that `start` may
// begin report to the line only, never through the port, and without that
// lock.
class LinePort {
 public:
  LinePort() = default;
  LinePort(const LinePort&) = delete;
  LinePort& operator=(const LinePort&) = delete;
  virtual ~LinePort() = default;

  // Starts reporting to `line`: the modem lines as they are now (the
  // defaults, DSR and CTS on, for a port that has none) and as they change.
  // `line` outlives the port's use.
  virtual void start(PortSide& line) = 0;

  // The descriptor to poll for input and the end of the connection, and the
  // one to poll for output room: one and the same but on a pair of pipes.
  virtual int descriptor() const noexcept = 0;
  virtual int outputDescriptor() const noexcept { return descriptor(); }

  // True while the port holds bytes of its own to write (protocol answers,
  // escaped output); the I/O thread then polls for output room.
  virtual bool hasBacklog() const noexcept { return false; }

  // True for a stream, which has no modem lines: its line collects a page
  // and offers it to writeSome whole (SerialLine::Device::Stream).
  virtual bool isStream() const noexcept { return false; }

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

// A port whose stream holds nothing but the caller's bytes, whose device
// keeps what arrives until it is read, and whose end poll() reports without
// a read (a tty, a plain stream): the door's thread reads it while it waits
// for a key, so that a key costs one read and one wake-up of the door's
// thread; the I/O thread only watches it for its end.
class OnDemandPort : public LinePort {};

// A port whose stream carries talk of its own with the caller's bytes
// (telnet, RFC 2217): the I/O thread reads it as it comes, so that the talk
// is answered and its reports acted on at once, while the receive queue or
// the port's hold has room. The hold keeps data bytes the receive queue has
// no room for, up to a bound past which the device or the network keeps
// them; the I/O thread hands them over as the queue makes room.
class TalkingPort : public LinePort {
 public:
  // The data bytes the port holds that the line has not taken.
  virtual std::size_t heldInput() const noexcept { return 0; }
  // How many more data bytes the port would hold now; none without a hold.
  virtual std::size_t holdRoom() const noexcept { return 0; }
};

// A port of either kind, as the factories of a kind chosen at run time (a
// stream with or without telnet) make it.
using AnyLinePort = std::variant<std::unique_ptr<OnDemandPort>, std::unique_ptr<TalkingPort>>;

}  // namespace yarnspin
