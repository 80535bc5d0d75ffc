// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "line/port_side.h"
#include "host/telnet_protocol.h"

namespace yarnspin {

// Folds a carriage return followed by a line feed or by a NUL into the
// carriage return alone, so that a client's Enter is one byte 13. A return
// at the end of one piece of input is remembered for the next.
class ReturnFolder {
 public:
  // True when `byte` is kept: false for the LF or NUL right after a CR.
  bool keeps(std::uint8_t byte) {
    bool afterReturn = afterReturn_;
    afterReturn_ = byte == 13;
    return !(afterReturn && (byte == 10 || byte == 0));
  }

  // Appends the kept bytes of `in` to `data`.
  void fold(std::span<const std::uint8_t> in, std::vector<ReceivedByte>& data) {
    for (std::uint8_t byte : in) {
      if (keeps(byte)) data.push_back({byte, false});
    }
  }

 private:
  bool afterReturn_ = false;
};

// The server end of telnet for a caller's own client, without any I/O: it
// reads what the client sends and writes what the door sends, into strings
// that the caller puts on the connection.
//
// The door offers to echo, to suppress go-ahead and to send binary, and asks
// the client to send binary; it refuses every other option. Negotiation
// follows RFC 1143's Q method: a request for the state an option is already
// in, and an answer to one of our own offers, get no reply, so no exchange
// can loop.
class TelnetServer {
 public:
  // The opening offers: WILL ECHO, WILL SUPPRESS-GO-AHEAD, WILL BINARY and
  // DO BINARY. Call once, before anything else is sent.
  void appendOffers(std::string& out);

  // The door's bytes for the client: IAC doubled, and while the door does not
  // send binary, a NUL after each carriage return.
  void appendData(std::span<const std::uint8_t> bytes, std::string& out);

  // Reads the client's bytes: data bytes go to `data`, without any command or
  // subnegotiation, IAC IAC as one 255, and CR LF and CR NUL folded into CR;
  // answers to the client's negotiation go to `out`. A command or a CR LF
  // split across calls is carried over. Gives at most one data byte for each
  // byte of `in`.
  void receive(std::span<const std::uint8_t> in, std::vector<ReceivedByte>& data, std::string& out);

  // Whether `option` is on at the door's side (DO answered our WILL).
  bool weWill(std::uint8_t option) const { return us_[option] == Q::Yes; }

 private:
  // The states of one side of an option. The door never asks to turn an
  // option off, so RFC 1143's WANTNO and its queue never arise.
  enum class Q : std::uint8_t { No, Yes, WantYes };

  void negotiate(std::uint8_t verb, std::uint8_t option, std::string& out);

  TelnetScanner scanner_;
  ReturnFolder folder_;
  std::array<Q, 256> us_{};
  std::array<Q, 256> him_{};
};

}  // namespace yarnspin
