// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/unique_fd.h"

namespace yarnspin::testing {

using namespace std::chrono_literals;
using SteadyTime = std::chrono::steady_clock::time_point;

// A network serial server (RFC 2217) of the tests' own, on 127.0.0.1. It
// serves one connection at a time and plays the serial port behind it: the
// test sets the DSR, CTS and CD that it reports, types as the caller, and
// reads what the door sent and what it set (speed, framing, DTR, RTS).
class Rfc2217Server {
 public:
  struct ModemLines {
    bool dsr = true;
    bool cts = true;
    bool cd = true;
  };

  // What the door set on the port, as the server saw it.
  struct PortSettings {
    std::optional<std::uint32_t> baudRate;
    std::optional<int> dataSize;
    std::optional<int> parity;       // 1 none, 2 odd, 3 even, 4 mark, 5 space
    std::optional<int> stopSize;     // 1 or 2
    std::optional<int> flowControl;  // the last SET-CONTROL 1, 2 or 3
    std::optional<int> modemStateMask;
    std::optional<int> lineStateMask;
    int receivePurges = 0;
    bool comPortAgreed = false;
    bool binaryFromDoor = false;
    bool binaryToDoor = false;
  };

  // One thing the door did, in the order the server saw it.
  struct Event {
    enum class Kind { Data, Dtr, Rts } kind;
    bool on = false;    // Dtr, Rts
    std::string bytes;  // Data: what one read brought
    SteadyTime at;
  };

  Rfc2217Server();
  explicit Rfc2217Server(ModemLines initial);
  Rfc2217Server(const Rfc2217Server&) = delete;
  Rfc2217Server& operator=(const Rfc2217Server&) = delete;
  ~Rfc2217Server();

  // "rfc2217://127.0.0.1:PORT", for YARNSPIN_COM1.
  std::string url() const;
  std::uint16_t port() const { return port_; }

  // Sets the lines and reports them at once when the door has asked for
  // modem-state notifications; returns when the report has been sent.
  void setModemLines(ModemLines lines);

  // The caller types `bytes` (IAC doubled on the wire).
  void send(std::string_view bytes);

  // Moves the door's data that is still unread to the end of `into`,
  // waiting until `deadline` for some; false when none came, because the
  // time ran out or the door closed the connection.
  bool take(std::string& into, SteadyTime deadline);
  // True once the door has closed the connection.
  bool doorClosed();

  // Closes the connection as a network that goes away would.
  void closeConnection();
  // Waits until the door has closed the connection.
  bool waitForDoorToClose(std::chrono::milliseconds timeout = 5s);
  // Waits until the door has connected.
  bool waitForConnection(std::chrono::milliseconds timeout = 5s);

  PortSettings settings();
  std::vector<Event> events();
  // When the last setModemLines report went out.
  SteadyTime lastReportAt();

 private:
  void run();
  void handleCommand(int connection, const std::vector<std::uint8_t>& sub);
  void sendRaw(int connection, std::string_view bytes);
  std::string modemStateReport() const;
  bool waitUntil(std::chrono::milliseconds timeout, const std::function<bool()>& done);

  UniqueFd listener_;
  UniqueFd wakeRead_;
  UniqueFd wakeWrite_;
  std::uint16_t port_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  ModemLines lines_;
  UniqueFd connection_;  // none while it holds no descriptor
  bool everConnected_ = false;
  bool doorClosed_ = false;
  bool stop_ = false;
  bool closeRequested_ = false;
  bool notificationsAsked_ = false;
  PortSettings settings_;
  std::vector<Event> events_;
  std::string unread_;
  SteadyTime lastReportAt_{};
  std::thread thread_;
};

}  // namespace yarnspin::testing
