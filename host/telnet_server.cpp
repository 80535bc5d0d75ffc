// SPDX-License-Identifier: MIT
#include "host/telnet_server.h"

namespace yarnspin {
namespace {

using namespace telnet;

bool weOffer(std::uint8_t option) {
  return option == kEcho || option == kSuppressGoAhead || option == kBinary;
}

bool weAskFor(std::uint8_t option) {
  return option == kBinary;
}

}  // namespace

void TelnetServer::appendOffers(std::string& out) {
  for (std::uint8_t option : {kEcho, kSuppressGoAhead, kBinary}) {
    appendNegotiation(kWill, option, out);
    us_[option] = Q::WantYes;
  }
  appendNegotiation(kDo, kBinary, out);
  him_[kBinary] = Q::WantYes;
}

void TelnetServer::appendData(std::span<const std::uint8_t> bytes, std::string& out) {
  bool binary = weWill(kBinary);
  for (std::uint8_t byte : bytes) {
    out.push_back(static_cast<char>(byte));
    if (byte == kIac) out.push_back(static_cast<char>(kIac));
    if (byte == 13 && !binary) out.push_back('\0');
  }
}

// RFC 1143 for the side that `verb` speaks of: DO and DONT ask about the
// door's side of `option`, WILL and WONT tell of the client's.
void TelnetServer::negotiate(std::uint8_t verb, std::uint8_t option, std::string& out) {
  bool ourSide = verb == kDo || verb == kDont;
  bool on = verb == kDo || verb == kWill;
  Q& state = ourSide ? us_[option] : him_[option];
  bool wanted = ourSide ? weOffer(option) : weAskFor(option);
  std::uint8_t agree = ourSide ? kWill : kDo;
  std::uint8_t refuse = ourSide ? kWont : kDont;
  switch (state) {
    case Q::No:
      if (!on) break;  // already off
      if (wanted) {
        state = Q::Yes;
        appendNegotiation(agree, option, out);
      } else {
        appendNegotiation(refuse, option, out);
      }
      break;
    case Q::Yes:
      if (on) break;  // already on
      state = Q::No;
      appendNegotiation(refuse, option, out);
      break;
    case Q::WantYes:
      // The client's answer to our offer or request: nothing to reply.
      state = on ? Q::Yes : Q::No;
      break;
  }
}

void TelnetServer::receive(std::span<const std::uint8_t> in, std::vector<ReceivedByte>& data,
                           std::string& out) {
  for (std::uint8_t byte : in) {
    TelnetScanner::Piece piece = scanner_.take(byte);
    switch (piece.kind) {
      case TelnetScanner::Piece::Kind::Data:
        if (folder_.keeps(piece.byte)) data.push_back({piece.byte, false});
        break;
      case TelnetScanner::Piece::Kind::Negotiation:
        negotiate(piece.verb, piece.byte, out);
        break;
      case TelnetScanner::Piece::Kind::None:
      case TelnetScanner::Piece::Kind::Subnegotiation:
        break;  // every option with subnegotiations is refused
    }
  }
}

}  // namespace yarnspin
