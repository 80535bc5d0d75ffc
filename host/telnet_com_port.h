// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "line/port_side.h"
#include "line/serial_params.h"
#include "host/telnet_protocol.h"

namespace yarnspin {

// The client side of the telnet com-port option (RFC 2217), without any
// I/O: it reads what a network serial server sends and writes what the
// client sends, into strings that the caller puts on the connection.
class TelnetComPort {
 public:
  static constexpr std::uint8_t kIac = telnet::kIac;
  static constexpr std::uint8_t kDont = telnet::kDont;
  static constexpr std::uint8_t kDo = telnet::kDo;
  static constexpr std::uint8_t kWont = telnet::kWont;
  static constexpr std::uint8_t kWill = telnet::kWill;
  static constexpr std::uint8_t kSb = telnet::kSb;
  static constexpr std::uint8_t kSe = telnet::kSe;
  static constexpr std::uint8_t kBinary = telnet::kBinary;
  static constexpr std::uint8_t kSuppressGoAhead = telnet::kSuppressGoAhead;
  static constexpr std::uint8_t kComPort = telnet::kComPort;

  // Com-port commands from client to server; the server answers each with
  // the same number plus 100.
  enum Command : std::uint8_t {
    kSetBaudRate = 1,
    kSetDataSize = 2,
    kSetParity = 3,
    kSetStopSize = 4,
    kSetControl = 5,
    kSetLineStateMask = 10,
    kSetModemStateMask = 11,
    kPurgeData = 12,
    kNotifyLineState = 106,
    kNotifyModemState = 107,
  };
  // Values of SET-CONTROL.
  static constexpr std::uint8_t kNoFlowControl = 1;
  static constexpr std::uint8_t kDtrOn = 8;
  static constexpr std::uint8_t kDtrOff = 9;
  static constexpr std::uint8_t kRtsOn = 11;
  static constexpr std::uint8_t kRtsOff = 12;
  // Bits of NOTIFY-MODEMSTATE and NOTIFY-LINESTATE.
  static constexpr std::uint8_t kCarrierDetect = 0x80;
  static constexpr std::uint8_t kDataSetReady = 0x20;
  static constexpr std::uint8_t kClearToSend = 0x10;
  static constexpr std::uint8_t kBreakDetected = 0x10;
  static constexpr std::uint8_t kFramingError = 0x08;
  static constexpr std::uint8_t kOverrunError = 0x02;

  // What one piece of the server's stream held besides data.
  struct Reports {
    std::optional<ModemLines> modemLines;  // the last NOTIFY-MODEMSTATE
    bool lineError = false;                // a break, framing error or overrun
  };

  // The opening offers: WILL COM-PORT-OPTION, WILL BINARY, DO BINARY.
  void appendOffers(std::string& out);

  // The line settings, no flow control, the server's received data purged,
  // and the notifications asked for: DSR, CTS and CD changes, and line errors.
  void appendSettings(const LineSettings& settings, std::string& out);

  // SET-CONTROL with one of its values (kDtrOn, kRtsOff, ...).
  void appendSetControl(std::uint8_t value, std::string& out);

  // PURGE-DATA of what the server received and has not sent.
  void appendPurgeReceived(std::string& out);

  // Data bytes: IAC doubled; a carriage return followed by NUL while the
  // server has not agreed to binary input.
  void appendData(std::span<const std::uint8_t> bytes, std::string& out);

  // Reads the server's bytes: data bytes go to `data`, answers to its
  // negotiation to `out`. A command split across calls is carried over.
  Reports receive(std::span<const std::uint8_t> in, std::vector<ReceivedByte>& data,
                  std::string& out);

  // The server's answer to WILL COM-PORT-OPTION: nothing yet, or whether it agreed.
  std::optional<bool> comPortAccepted() const { return comPortAnswer_; }

 private:
  void negotiate(std::uint8_t verb, std::uint8_t option, std::string& out);
  void finishSubnegotiation(std::span<const std::uint8_t> sub, Reports& reports);
  void appendCommand(std::uint8_t command, std::span<const std::uint8_t> value, std::string& out);

  TelnetScanner scanner_;
  bool afterReturn_ = false;        // a carriage return came last, outside binary mode
  std::array<bool, 256> ours_{};    // options on at our side
  std::array<bool, 256> theirs_{};  // options on at the server's side
  std::array<bool, 256> weOffered_{};
  std::array<bool, 256> weAsked_{};
  std::optional<bool> comPortAnswer_;
};

}  // namespace yarnspin
