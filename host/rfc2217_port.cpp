// SPDX-License-Identifier: MIT
#include "host/rfc2217_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "base/run_error.h"
#include "host/backlog.h"
#include "host/network_connection.h"
#include "host/telnet_com_port.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

// For the server's answer to the com-port offer, and then for its first
// report of the modem lines.
constexpr milliseconds kAnswerLimit{2000};
constexpr milliseconds kCloseLimit{1000};
// Output taken from the line at once, one transmit queue, so that escaped
// output stays small.
constexpr std::size_t kWriteChunk = kLineQueueBytes;
constexpr std::size_t kBacklogLimit = 1024;

class Rfc2217Port final : public TalkingPort {
 public:
  Rfc2217Port(UniqueFd socket, ErrorDetail about, PolledBreak& breaks)
      : socket_(std::move(socket)), about_(std::move(about)), breaks_(breaks) {
    decoded_.reserve(kReadSize);
    held_.reserve(kHeldLimit);
  }
  ~Rfc2217Port() override { close(); }

  // The opening talk with the server, on the door's thread: the offers, the
  // settings and the first report of the modem lines. What the server sends
  // as data meanwhile came before the open and is dropped.
  void negotiate(const LineSettings& settings) {
    codec_.appendOffers(backlog_.bytes());
    sendBacklog(std::chrono::steady_clock::now() + kAnswerLimit);
    SteadyTime deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!codec_.comPortAccepted() && readDuringOpen(deadline)) {
    }
    comPort_ = codec_.comPortAccepted().value_or(false);
    if (!comPort_) return;  // a plain telnet line: no settings, no modem lines
    codec_.appendSettings(settings, backlog_.bytes());
    sendBacklog(std::chrono::steady_clock::now() + kAnswerLimit);
    deadline = std::chrono::steady_clock::now() + kAnswerLimit;
    while (!initialLines_ && readDuringOpen(deadline)) {
    }
  }

  void start(PortSide& line) override {
    line_ = &line;
    // Until the server reports them (or on a plain telnet line), DSR and CTS
    // count as on.
    line.setModemLines(initialLines_.value_or(ModemLines{}));
  }

  int descriptor() const noexcept override { return dead_ ? -1 : socket_.get(); }
  bool hasBacklog() const noexcept override { return !dead_ && backlog_.pending(); }

  std::size_t heldInput() const noexcept override { return held_.size(); }
  std::size_t holdRoom() const noexcept override { return dead_ ? 0 : kHeldLimit - held_.size(); }

  bool readAvailable(std::size_t limit) noexcept override {
    limit -= handOver(limit);
    std::uint8_t raw[kReadSize];
    while (!dead_ && held_.size() < kHeldLimit) {
      // A raw byte gives at most one data byte, so the hold never passes its bound.
      std::size_t wanted = std::min(sizeof raw, kHeldLimit - held_.size());
      ssize_t count = ::recv(socket_.get(), raw, wanted, MSG_DONTWAIT);
      if (count > 0) {
        decoded_.clear();
        TelnetComPort::Reports reports = codec_.receive(
            std::span(raw, static_cast<std::size_t>(count)), decoded_, backlog_.bytes());
        held_.insert(held_.end(), decoded_.begin(), decoded_.end());
        // The data goes first: a carrier that dropped after it, or a failed
        // write of the answers, ends the line after it.
        limit -= handOver(limit);
        if (reports.lineError) line_->lineErrorSeen();
        if (reports.modemLines && comPort_) line_->setModemLines(*reports.modemLines);
        flushBacklog();
        continue;
      }
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      goneNow();
    }
    return !dead_;
  }

  std::size_t writeSome(std::span<const std::uint8_t> bytes) noexcept override {
    flushBacklog();
    if (dead_ || backlog_.waiting() >= kBacklogLimit) return 0;
    bytes = bytes.first(std::min(bytes.size(), kWriteChunk));
    codec_.appendData(bytes, backlog_.bytes());
    flushBacklog();
    return bytes.size();
  }

  void setControlLines(bool dtr, bool rts) noexcept override {
    if (!comPort_ || dead_) return;
    if (dtr_ != dtr) {
      codec_.appendSetControl(dtr ? TelnetComPort::kDtrOn : TelnetComPort::kDtrOff,
                              backlog_.bytes());
    }
    if (rts_ != rts) {
      codec_.appendSetControl(rts ? TelnetComPort::kRtsOn : TelnetComPort::kRtsOff,
                              backlog_.bytes());
    }
    dtr_ = dtr;
    rts_ = rts;
    flushBacklog();
  }

  void discardInput() noexcept override {
    // The line drops what it is handed now; the server drops what it holds.
    readAvailable(SIZE_MAX);
    if (comPort_ && !dead_) codec_.appendPurgeReceived(backlog_.bytes());
    flushBacklog();
  }

  DrainStep drainStep() noexcept override {
    flushBacklog();
    if (!hasBacklog()) return {};
    return {false, socket_.get(), {}};
  }

  // What the server would not take in time is dropped, commands and all.
  void dropOutput() noexcept override { backlog_.clear(); }

  void close() noexcept override {
    if (!socket_) return;
    if (!dead_ && !breaks_.stopAtOnce()) {
      drainUntil(std::chrono::steady_clock::now() + kCloseLimit);
      // Half-close and read to the end, so that nothing unread makes the
      // kernel reset the connection and lose the last commands.
      ::shutdown(socket_.get(), SHUT_WR);
      SteadyTime deadline = std::chrono::steady_clock::now() + kCloseLimit;
      std::uint8_t raw[kReadSize];
      for (;;) {
        pollfd fds = {socket_.get(), POLLIN, 0};
        if (::poll(&fds, 1, remainingMs(deadline)) <= 0) break;
        ssize_t count = ::recv(socket_.get(), raw, sizeof raw, MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN)) break;
      }
    }
    socket_.reset();
    dead_ = true;
  }

 private:
  static constexpr std::size_t kReadSize = 1024;
  // Data bytes held while the receive queue is full; past this the server is
  // no longer read and TCP holds the rest.
  static constexpr std::size_t kHeldLimit = 4096;

  // Gives the line up to `limit` of the held data bytes, oldest first;
  // returns how many.
  std::size_t handOver(std::size_t limit) noexcept {
    std::size_t count = std::min(limit, held_.size());
    if (count == 0) return 0;
    line_->deliver(std::span(held_.data(), count));
    held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
    return count;
  }

  void goneNow() noexcept {
    dead_ = true;
    backlog_.clear();
    if (line_) line_->markGone(kConnectionClosed);
  }

  // Writes what the socket takes now.
  void flushBacklog() noexcept {
    if (dead_) return;
    auto send = [this](const char* data, std::size_t size) {
      return ::send(socket_.get(), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    };
    if (!backlog_.writeSome(send)) goneNow();
  }

  void drainUntil(SteadyTime deadline) noexcept {
    flushBacklog();
    while (hasBacklog()) {
      pollfd fds = {socket_.get(), POLLOUT, 0};
      int ready = ::poll(&fds, 1, remainingMs(deadline));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return;
      flushBacklog();
    }
  }

  // During the open: sends the backlog whole or raises the open's error.
  void sendBacklog(SteadyTime deadline) {
    flushBacklog();
    while (hasBacklog()) {
      if (!waitReady(socket_.get(), POLLOUT, deadline, breaks_)) {
        throw failure(ErrorCode::DeviceTimeout, about_, "the server takes nothing");
      }
      flushBacklog();
    }
    if (dead_)
      throw failure(ErrorCode::DeviceUnavailable, about_, "the server closed the connection");
  }

  // During the open: reads once what the server sends; false when the
  // deadline has passed. A closed connection raises "Device unavailable".
  bool readDuringOpen(SteadyTime deadline) {
    if (!waitReady(socket_.get(), POLLIN, deadline, breaks_)) return false;
    std::uint8_t raw[kReadSize];
    ssize_t count = ::recv(socket_.get(), raw, sizeof raw, MSG_DONTWAIT);
    if (count < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    if (count <= 0) {
      throw failure(ErrorCode::DeviceUnavailable, about_, "the server closed the connection");
    }
    decoded_.clear();
    TelnetComPort::Reports reports =
        codec_.receive(std::span(raw, static_cast<std::size_t>(count)), decoded_, backlog_.bytes());
    if (reports.modemLines) initialLines_ = reports.modemLines;
    sendBacklog(std::chrono::steady_clock::now() + kAnswerLimit);
    return true;
  }

  UniqueFd socket_;
  ErrorDetail about_;
  PolledBreak& breaks_;
  TelnetComPort codec_;
  PortSide* line_ = nullptr;
  std::vector<ReceivedByte> decoded_;
  std::vector<ReceivedByte> held_;  // data the receive queue had no room for
  Backlog backlog_;                 // bytes for the socket
  bool comPort_ = false;
  bool dead_ = false;
  std::optional<bool> dtr_;
  std::optional<bool> rts_;
  std::optional<ModemLines> initialLines_;
};

}  // namespace

std::unique_ptr<TalkingPort> openRfc2217Port(const NetworkAddress& address,
                                             const LineSettings& settings, const ErrorDetail& about,
                                             PolledBreak& breaks) {
  auto port = std::make_unique<Rfc2217Port>(connectTo(address, about, breaks), about, breaks);
  port->negotiate(settings);
  return port;
}

}  // namespace yarnspin
