// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace yarnspin {

// The telnet bytes (RFC 854) and the options that the door's two telnet ends
// speak of.
namespace telnet {

inline constexpr std::uint8_t kIac = 255;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kSb = 250;
inline constexpr std::uint8_t kSe = 240;

inline constexpr std::uint8_t kBinary = 0;           // RFC 856
inline constexpr std::uint8_t kEcho = 1;             // RFC 857
inline constexpr std::uint8_t kSuppressGoAhead = 3;  // RFC 858
inline constexpr std::uint8_t kComPort = 44;         // RFC 2217

// Appends IAC `verb` `option`.
void appendNegotiation(std::uint8_t verb, std::uint8_t option, std::string& out);

}  // namespace telnet

// Splits a telnet stream, one byte at a time, into data bytes, option
// negotiations and subnegotiations; every other command (NOP, GA, AYT, ...)
// is dropped. A command split across reads is carried over.
class TelnetScanner {
 public:
  // A subnegotiation's bytes beyond this many are dropped.
  static constexpr std::size_t kLongestSubnegotiation = 64;

  struct Piece {
    enum class Kind {
      None,            // the byte is part of a command that is not complete yet
      Data,            // `byte` is a data byte (IAC IAC gives 255)
      Negotiation,     // IAC `verb` `byte`: verb is kDo, kDont, kWill or kWont
      Subnegotiation,  // IAC SB ... IAC SE ended: see subnegotiation()
    };
    Kind kind = Kind::None;
    std::uint8_t byte = 0;
    std::uint8_t verb = 0;
  };

  // Takes the next byte of the stream and says what it completed.
  Piece take(std::uint8_t byte);

  // After a Subnegotiation piece: the bytes between IAC SB and IAC SE (the
  // option first, as it came, 255 too), IAC IAC as one 255, any other IAC
  // pair as it came (only IAC SE ends a subnegotiation), cut at
  // kLongestSubnegotiation. Valid until the next take.
  std::span<const std::uint8_t> subnegotiation() const { return sub_; }

 private:
  enum class State { Data, Iac, Negotiation, SubOption, Sub, SubIac };

  void keepInSub(std::uint8_t byte);

  State state_ = State::Data;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
};

}  // namespace yarnspin
