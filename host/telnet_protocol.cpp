// SPDX-License-Identifier: MIT
#include "host/telnet_protocol.h"

namespace yarnspin {

// Writes three-byte negotiations and takes a telnet stream apart with a state machine that take()
// moves on by one byte per call. What must outlast a call is held in state_, verb_ and sub_, so
// the input may be split at any byte. A subnegotiation gathers in sub_ through keepInSub(), and
// the next IAC SB empties it.
void telnet::appendNegotiation(std::uint8_t verb, std::uint8_t option, std::string& out) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(verb));
  out.push_back(static_cast<char>(option));
}

void TelnetScanner::keepInSub(std::uint8_t byte) {
  // A full sub_ drops the byte but leaves state_ alone, so an overlong subnegotiation is still
  // followed to its IAC SE and its tail never turns up as data.
  if (sub_.size() < kLongestSubnegotiation) sub_.push_back(byte);
}

TelnetScanner::Piece TelnetScanner::take(std::uint8_t byte) {
  using Kind = Piece::Kind;
  switch (state_) {
    case State::Data:
      if (byte == telnet::kIac) {
        state_ = State::Iac;
        return {};
      }
      return {Kind::Data, byte};
    case State::Iac:
      if (byte == telnet::kIac) {
        state_ = State::Data;
        return {Kind::Data, byte};
      }
      if (byte == telnet::kDo || byte == telnet::kDont || byte == telnet::kWill ||
          byte == telnet::kWont) {
        // The option comes with the next call, so the verb has to wait here.
        verb_ = byte;
        state_ = State::Negotiation;
      } else if (byte == telnet::kSb) {
        sub_.clear();
        state_ = State::SubOption;
      } else {
        state_ = State::Data;
      }
      return {};
    case State::Negotiation:
      state_ = State::Data;
      return {Kind::Negotiation, byte, verb_};
    case State::SubOption:
      // The option is a byte as it comes, 255 too.
      keepInSub(byte);
      state_ = State::Sub;
      return {};
    case State::Sub:
      if (byte == telnet::kIac) {
        state_ = State::SubIac;
      } else {
        keepInSub(byte);
      }
      return {};
    case State::SubIac:
      if (byte == telnet::kIac) {
        keepInSub(byte);
        state_ = State::Sub;
        return {};
      }
      if (byte == telnet::kSe) {
        state_ = State::Data;
        return {Kind::Subnegotiation};
      }
      // Only IAC SE ends it: any other pair is part of it, as it came.
      keepInSub(telnet::kIac);
      keepInSub(byte);
      state_ = State::Sub;
      return {};
  }
  return {};
}

}  // namespace yarnspin
