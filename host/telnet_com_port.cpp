// SPDX-License-Identifier: MIT
#include "host/telnet_com_port.h"

#include <utility>

namespace yarnspin {
namespace {

// Encodes line settings and data for a network serial server and decodes what it sends back.
// TelnetComPort::receive runs each byte through the scanner, keeps data, and passes finished
// commands to negotiate or finishSubnegotiation. The option tables that negotiate updates also
// steer the data: ours_ decides whether appendData adds a NUL after a carriage return, theirs_
// whether receive drops one. appendOffers records what it asked for, so it has to run before the
// server's answers are read.
bool weSupport(std::uint8_t option) {
  return option == TelnetComPort::kBinary || option == TelnetComPort::kComPort ||
         option == TelnetComPort::kSuppressGoAhead;
}

// The com-port option is missing here because this end is the client: a server that offers it with
// WILL gets DONT.
bool theySupport(std::uint8_t option) {
  return option == TelnetComPort::kBinary || option == TelnetComPort::kSuppressGoAhead;
}

std::uint8_t parityCode(Parity parity) {
  switch (parity) {
    case Parity::None:
      return 1;
    case Parity::Odd:
      return 2;
    case Parity::Even:
      return 3;
    case Parity::Mark:
      return 4;
    case Parity::Space:
      return 5;
  }
  return 1;
}

}  // namespace

void TelnetComPort::appendOffers(std::string& out) {
  telnet::appendNegotiation(kWill, kComPort, out);
  telnet::appendNegotiation(kWill, kBinary, out);
  telnet::appendNegotiation(kDo, kBinary, out);
  // The marks let negotiate tell an agreement from a new request. Without them the server's DO for
  // the com port would be answered with a second WILL.
  weOffered_[kComPort] = weOffered_[kBinary] = true;
  weAsked_[kBinary] = true;
}

// A 255 inside the value is doubled, or the server would take it for the start of a telnet
// command. A speed of 255 therefore travels as 0, 0, 0, 255, 255.
void TelnetComPort::appendCommand(std::uint8_t command, std::span<const std::uint8_t> value,
                                  std::string& out) {
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSb));
  out.push_back(static_cast<char>(kComPort));
  out.push_back(static_cast<char>(command));
  for (std::uint8_t byte : value) {
    out.push_back(static_cast<char>(byte));
    if (byte == kIac) out.push_back(static_cast<char>(kIac));
  }
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
}

void TelnetComPort::appendSettings(const LineSettings& settings, std::string& out) {
  auto speed = static_cast<std::uint32_t>(settings.speed);
  // The speed goes high byte first in four bytes: 9600 is 0x2580, sent as 0, 0, 37, 128.
  const std::uint8_t baud[] = {
      static_cast<std::uint8_t>(speed >> 24), static_cast<std::uint8_t>(speed >> 16),
      static_cast<std::uint8_t>(speed >> 8), static_cast<std::uint8_t>(speed)};
  const std::uint8_t dataSize[] = {static_cast<std::uint8_t>(settings.dataBits)};
  const std::uint8_t parity[] = {parityCode(settings.parity)};
  const std::uint8_t stopSize[] = {static_cast<std::uint8_t>(settings.stopBits)};
  const std::uint8_t noFlowControl[] = {kNoFlowControl};
  const std::uint8_t lineStateMask[] = {kBreakDetected | kFramingError | kOverrunError};
  // The changes of CD, DSR and CTS, and their states.
  const std::uint8_t modemStateMask[] = {kCarrierDetect | kDataSetReady | kClearToSend | 0x0b};
  appendCommand(kSetBaudRate, baud, out);
  appendCommand(kSetDataSize, dataSize, out);
  appendCommand(kSetParity, parity, out);
  appendCommand(kSetStopSize, stopSize, out);
  appendCommand(kSetControl, noFlowControl, out);
  // The purge comes after the new speed and framing, so bytes received under the old ones are
  // dropped too.
  appendPurgeReceived(out);
  appendCommand(kSetLineStateMask, lineStateMask, out);
  appendCommand(kSetModemStateMask, modemStateMask, out);
}

void TelnetComPort::appendSetControl(std::uint8_t value, std::string& out) {
  const std::uint8_t bytes[] = {value};
  appendCommand(kSetControl, bytes, out);
}

void TelnetComPort::appendPurgeReceived(std::string& out) {
  // 1 names the server's receive buffer; 2 would be its transmit buffer and 3 both.
  const std::uint8_t received[] = {1};
  appendCommand(kPurgeData, received, out);
}

void TelnetComPort::appendData(std::span<const std::uint8_t> bytes, std::string& out) {
  for (std::uint8_t byte : bytes) {
    out.push_back(static_cast<char>(byte));
    if (byte == kIac) out.push_back(static_cast<char>(kIac));
    if (byte == 13 && !ours_[kBinary]) out.push_back('\0');
  }
}

// Replies only when an option changes and the change does not answer our own request, so two ends
// cannot keep answering each other. A first WILL 3 gets DO 3 and a repeated one gets nothing.
// Options outside the supported sets are refused each time.
void TelnetComPort::negotiate(std::uint8_t verb, std::uint8_t option, std::string& out) {
  switch (verb) {
    case kDo:
      if (!weSupport(option)) {
        telnet::appendNegotiation(kWont, option, out);
        break;
      }
      if (!ours_[option]) {
        ours_[option] = true;
        if (!weOffered_[option]) telnet::appendNegotiation(kWill, option, out);
      }
      // The offer is settled now, so a later change that the server starts gets its reply.
      weOffered_[option] = false;
      if (option == kComPort) comPortAnswer_ = true;
      break;
    case kDont:
      // A refusal of our offer finds the option still off and needs no reply; only switching off
      // an active option is confirmed.
      if (ours_[option]) {
        ours_[option] = false;
        if (!weOffered_[option]) telnet::appendNegotiation(kWont, option, out);
      }
      weOffered_[option] = false;
      // The answer follows later changes too: a DONT after an earlier agreement turns it to false.
      if (option == kComPort) comPortAnswer_ = false;
      break;
    case kWill:
      if (!theySupport(option)) {
        telnet::appendNegotiation(kDont, option, out);
        break;
      }
      if (!theirs_[option]) {
        theirs_[option] = true;
        if (!weAsked_[option]) telnet::appendNegotiation(kDo, option, out);
      }
      weAsked_[option] = false;
      break;
    case kWont:
      if (theirs_[option]) {
        theirs_[option] = false;
        if (!weAsked_[option]) telnet::appendNegotiation(kDont, option, out);
      }
      weAsked_[option] = false;
      break;
    default:
      break;
  }
}

void TelnetComPort::finishSubnegotiation(std::span<const std::uint8_t> sub, Reports& reports) {
  // The bytes are the option, the command and its value; anything shorter has no value to read and
  // is ignored.
  if (sub.size() < 3 || sub[0] != kComPort) return;
  std::uint8_t value = sub[2];
  switch (sub[1]) {
    case kNotifyModemState:
      // A later notification in the same input replaces this one, while a line error, once seen,
      // stays set until receive returns.
      reports.modemLines = ModemLines{(value & kDataSetReady) != 0, (value & kClearToSend) != 0,
                                      (value & kCarrierDetect) != 0};
      break;
    case kNotifyLineState:
      if (value & (kBreakDetected | kFramingError | kOverrunError)) reports.lineError = true;
      break;
    default:
      break;  // answers to our settings
  }
}

TelnetComPort::Reports TelnetComPort::receive(std::span<const std::uint8_t> in,
                                              std::vector<ReceivedByte>& data, std::string& out) {
  // Reports start empty on each call, so a notification is told once, by the call that receives
  // its last byte.
  Reports reports;
  for (std::uint8_t byte : in) {
    TelnetScanner::Piece piece = scanner_.take(byte);
    switch (piece.kind) {
      case TelnetScanner::Piece::Kind::None:
        break;
      case TelnetScanner::Piece::Kind::Data:
        // The NUL after a carriage return outside binary mode is not data.
        if (std::exchange(afterReturn_, false) && piece.byte == 0) break;
        data.push_back({piece.byte, false});
        // Kept in a member, so a NUL that opens the next call's input is still matched to this
        // carriage return.
        afterReturn_ = piece.byte == 13 && !theirs_[kBinary];
        break;
      case TelnetScanner::Piece::Kind::Negotiation:
        afterReturn_ = false;
        negotiate(piece.verb, piece.byte, out);
        break;
      case TelnetScanner::Piece::Kind::Subnegotiation:
        afterReturn_ = false;
        finishSubnegotiation(scanner_.subnegotiation(), reports);
        break;
    }
  }
  return reports;
}

}  // namespace yarnspin
