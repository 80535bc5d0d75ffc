// SPDX-License-Identifier: MIT
#include "tests/support/rfc2217_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace yarnspin::testing {
namespace {

// Plays the server end of a Telnet serial connection for tests. One background thread runs the
// whole conversation: it accepts a connection, parses what arrives, answers commands and records
// data and settings. Test threads call the public methods, which share that state under one mutex
// and wait on one condition variable. Requests to stop or to drop the connection are flags,
// followed by a byte in a pipe that wakes the thread from its poll.
constexpr std::uint8_t kIac = 255, kSb = 250, kSe = 240;
constexpr std::uint8_t kWill = 251, kWont = 252, kDo = 253, kDont = 254;
constexpr std::uint8_t kBinary = 0, kComPort = 44;

std::string verb(std::uint8_t v, std::uint8_t option) {
  return {static_cast<char>(kIac), static_cast<char>(v), static_cast<char>(option)};
}

// Only the value is scanned for 255 and doubled, because a lone 255 inside it would read as the
// start of the closing IAC SE. The value {255} goes out as 255 250 44, the command, 255 255, 255
// 240.
std::string subnegotiation(std::uint8_t command, const std::vector<std::uint8_t>& value) {
  std::string out = {static_cast<char>(kIac), static_cast<char>(kSb), static_cast<char>(kComPort),
                     static_cast<char>(command)};
  for (std::uint8_t byte : value) {
    out.push_back(static_cast<char>(byte));
    if (byte == kIac) out.push_back(static_cast<char>(kIac));
  }
  out.push_back(static_cast<char>(kIac));
  out.push_back(static_cast<char>(kSe));
  return out;
}

}  // namespace

Rfc2217Server::Rfc2217Server() : Rfc2217Server(ModemLines{}) {}

Rfc2217Server::Rfc2217Server(ModemLines initial) : lines_(initial) {
  listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, so tests running side by side don't collide;
  // getsockname below reads back which one it was.
  address.sin_port = 0;
  if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_.get(), 4) != 0) {
    ADD_FAILURE() << "the test server cannot listen";
  }
  socklen_t length = sizeof address;
  getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  int pipeFds[2];
  // Non-blocking, so that the loop in run() that drains the pipe ends when it is empty instead of
  // hanging.
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) ADD_FAILURE() << "pipe2 failed";
  wakeRead_.reset(pipeFds[0]);
  wakeWrite_.reset(pipeFds[1]);
  lastReportAt_ = std::chrono::steady_clock::now();
  // Started last, because run() uses the listener and the pipe at once.
  thread_ = std::thread([this] { run(); });
}

// The flag is set before the byte is written, so the woken thread is sure to see it. The join must
// finish before the members that run() uses are destroyed.
Rfc2217Server::~Rfc2217Server() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), "x", 1);
  thread_.join();
}

std::string Rfc2217Server::url() const {
  return "rfc2217://127.0.0.1:" + std::to_string(port_);
}

// Loops because one send may take only part of the bytes. MSG_NOSIGNAL turns a closed peer into an
// error return, where SIGPIPE would end the test process.
void Rfc2217Server::sendRaw(int connection, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the door has gone; what it missed does not matter
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string Rfc2217Server::modemStateReport() const {
  // One bit for each line: all three on give 0x80 + 0x20 + 0x10 = 0xB0, and CTS alone gives 0x10.
  // Reads lines_, so the caller holds the mutex.
  std::uint8_t state = static_cast<std::uint8_t>((lines_.cd ? 0x80 : 0) | (lines_.dsr ? 0x20 : 0) |
                                                 (lines_.cts ? 0x10 : 0));
  return subnegotiation(107, {state});
}

void Rfc2217Server::setModemLines(ModemLines lines) {
  std::lock_guard lock(mutex_);
  lines_ = lines;
  // Sent with the mutex held, so the report can't land in the middle of an answer that run() is
  // sending.
  if (connection_ && notificationsAsked_) sendRaw(connection_.get(), modemStateReport());
  lastReportAt_ = std::chrono::steady_clock::now();
}

void Rfc2217Server::send(std::string_view bytes) {
  std::string escaped;
  for (char c : bytes) {
    escaped.push_back(c);
    if (static_cast<std::uint8_t>(c) == kIac) escaped.push_back(c);
  }
  // The mutex is taken only after the escaping, which touches no shared state.
  std::lock_guard lock(mutex_);
  if (!connection_) {
    ADD_FAILURE() << "no door is connected";
    return;
  }
  sendRaw(connection_.get(), escaped);
}

// `done` runs with the mutex held. It may read the fields directly, but must not call a method
// that locks, such as doorClosed(), or it would deadlock.
bool Rfc2217Server::waitUntil(std::chrono::milliseconds timeout,
                              const std::function<bool()>& done) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, done);
}

bool Rfc2217Server::take(std::string& into, SteadyTime deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return !unread_.empty() || doorClosed_; });
  // Data wins over a close: bytes that came before the door left are still handed out, and only a
  // later call returns false.
  if (unread_.empty()) return false;
  into += std::exchange(unread_, {});
  return true;
}

bool Rfc2217Server::doorClosed() {
  std::lock_guard lock(mutex_);
  return doorClosed_;
}

void Rfc2217Server::closeConnection() {
  {
    std::lock_guard lock(mutex_);
    closeRequested_ = true;
  }
  [[maybe_unused]] ssize_t n = ::write(wakeWrite_.get(), "x", 1);
  // run() clears the flag once the descriptor is closed, so that is what the wait looks for.
  waitUntil(5s, [&] { return !closeRequested_; });
}

bool Rfc2217Server::waitForDoorToClose(std::chrono::milliseconds timeout) {
  return waitUntil(timeout, [&] { return doorClosed_; });
}

bool Rfc2217Server::waitForConnection(std::chrono::milliseconds timeout) {
  return waitUntil(timeout, [&] { return everConnected_; });
}

Rfc2217Server::PortSettings Rfc2217Server::settings() {
  std::lock_guard lock(mutex_);
  return settings_;
}

std::vector<Rfc2217Server::Event> Rfc2217Server::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

SteadyTime Rfc2217Server::lastReportAt() {
  std::lock_guard lock(mutex_);
  return lastReportAt_;
}

// Runs on the server thread with the mutex already held by run(). `sub` is the unescaped content
// between SB and SE: the option, the command, then its value.
void Rfc2217Server::handleCommand(int connection, const std::vector<std::uint8_t>& sub) {
  if (sub.size() < 2 || sub[0] != kComPort) return;
  std::uint8_t command = sub[1];
  std::vector<std::uint8_t> value(sub.begin() + 2, sub.end());
  auto at = std::chrono::steady_clock::now();
  // -1 stands for an empty value, which matches none of the ranges below but is stored as it is by
  // the plain settings.
  int first = value.empty() ? -1 : value[0];
  switch (command) {
    case 1:
      if (value.size() == 4) {
        // Most significant byte first: 0, 1, 194, 0 is 65536 + 49664 = 115200.
        settings_.baudRate = (std::uint32_t{value[0]} << 24) | (std::uint32_t{value[1]} << 16) |
                             (std::uint32_t{value[2]} << 8) | value[3];
      }
      break;
    case 2:
      settings_.dataSize = first;
      break;
    case 3:
      settings_.parity = first;
      break;
    case 4:
      settings_.stopSize = first;
      break;
    case 5:
      if (first >= 1 && first <= 3) settings_.flowControl = first;
      if (first == 8 || first == 9) events_.push_back({Event::Kind::Dtr, first == 8, {}, at});
      if (first == 11 || first == 12) events_.push_back({Event::Kind::Rts, first == 11, {}, at});
      break;
    case 10:
      settings_.lineStateMask = first;
      break;
    case 11:
      settings_.modemStateMask = first;
      notificationsAsked_ = true;
      // Like the servers in the field: the state first, then the answer.
      sendRaw(connection, modemStateReport());
      break;
    case 12:
      if (first == 1 || first == 3) ++settings_.receivePurges;
      break;
    default:
      return;
  }
  // The answer repeats the value under the command's number plus 100, so command 1 is answered as
  // 101. Commands that reach the default get no answer.
  sendRaw(connection, subnegotiation(static_cast<std::uint8_t>(command + 100), value));
}

void Rfc2217Server::run() {
  // The parser's state lives outside the loop, so a sequence split between two reads carries on
  // where it stopped.
  enum class State { Data, Iac, Verb, Sub, SubIac } state = State::Data;
  std::uint8_t pendingVerb = 0;
  std::vector<std::uint8_t> sub;
  for (;;) {
    int connection;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      if (closeRequested_) {
        if (connection_) {
          ::shutdown(connection_.get(), SHUT_RDWR);
          // Only this thread closes or replaces connection_, so the copy taken below stays valid
          // after the mutex is released.
          connection_.reset();
        }
        closeRequested_ = false;
        changed_.notify_all();
      }
      connection = connection_.get();
    }
    // While a connection is open the listener isn't polled, so another client waits in the backlog
    // until this one ends.
    pollfd fds[2] = {{connection >= 0 ? connection : listener_.get(), POLLIN, 0},
                     {wakeRead_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) {
      char drained[16];
      // Several wake bytes may have piled up; one pass is enough, since the flags checked at the
      // top of the loop carry the requests.
      while (::read(wakeRead_.get(), drained, sizeof drained) > 0) {
      }
    }
    if (!fds[0].revents) continue;
    if (connection < 0) {
      int accepted = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
      if (accepted < 0) continue;
      int one = 1;
      setsockopt(accepted, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      connection_.reset(accepted);
      everConnected_ = true;
      doorClosed_ = false;
      // Each connection must ask for notifications again and starts with a fresh parser. The
      // settings and events carry over from earlier connections.
      notificationsAsked_ = false;
      state = State::Data;
      sendRaw(accepted, verb(kDo, kComPort) + verb(kWill, kBinary) + verb(kDo, kBinary));
      changed_.notify_all();
      continue;
    }
    std::uint8_t buffer[4096];
    ssize_t count = ::recv(connection, buffer, sizeof buffer, 0);
    // Held for the whole chunk, so a waiting test sees all of its effects together.
    std::lock_guard lock(mutex_);
    if (count <= 0) {
      if (count < 0 && errno == EINTR) continue;
      connection_.reset();
      doorClosed_ = true;
      changed_.notify_all();
      continue;
    }
    std::string data;
    for (ssize_t i = 0; i < count; ++i) {
      std::uint8_t byte = buffer[i];
      switch (state) {
        case State::Data:
          if (byte == kIac) {
            state = State::Iac;
          } else {
            data.push_back(static_cast<char>(byte));
          }
          break;
        case State::Iac:
          if (byte == kIac) {
            // A doubled 255 is one data byte of that value.
            data.push_back(static_cast<char>(byte));
            state = State::Data;
          } else if (byte >= kWill && byte <= kDont) {
            pendingVerb = byte;
            state = State::Verb;
          } else if (byte == kSb) {
            sub.clear();
            state = State::Sub;
          } else {
            state = State::Data;
          }
          break;
        case State::Verb:
          if (pendingVerb == kWill && byte == kComPort) {
            settings_.comPortAgreed = true;
          } else if (pendingVerb == kWill && byte == kBinary) {
            settings_.binaryFromDoor = true;
          } else if (pendingVerb == kDo && byte == kBinary) {
            settings_.binaryToDoor = true;
          } else if (pendingVerb == kWill) {
            // Other offers are refused: WILL gets DONT, and DO gets WONT. WONT and DONT get no
            // answer.
            sendRaw(connection, verb(kDont, byte));
          } else if (pendingVerb == kDo) {
            sendRaw(connection, verb(kWont, byte));
          }
          state = State::Data;
          break;
        case State::Sub:
          if (byte == kIac) {
            state = State::SubIac;
          } else {
            sub.push_back(byte);
          }
          break;
        case State::SubIac:
          if (byte == kIac) {
            sub.push_back(byte);
            state = State::Sub;
          } else {
            // With "AB", a DTR command and "C" in one read, the events are Data "AB", Dtr, Data
            // "C". Without this step "ABC" would be recorded after the DTR change.
            if (!data.empty()) {
              // Keep data and commands in the order they came.
              events_.push_back({Event::Kind::Data, false, data, std::chrono::steady_clock::now()});
              unread_ += data;
              data.clear();
            }
            // A sequence that ends in something other than SE is dropped without being run.
            if (byte == kSe) handleCommand(connection, sub);
            state = State::Data;
          }
          break;
      }
    }
    // Whatever followed the last subnegotiation in this read becomes its own event.
    if (!data.empty()) {
      events_.push_back({Event::Kind::Data, false, data, std::chrono::steady_clock::now()});
      unread_ += data;
    }
    changed_.notify_all();
  }
}

}  // namespace yarnspin::testing
