// SPDX-License-Identifier: MIT
#include "host/syslog_writer.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace yarnspin {
namespace {

// Formats a message with its syslog header and sends it over a Unix socket that is opened on first
// use and kept between calls. SyslogWriter::send builds the text, calls connect when it holds no
// socket, and drops the socket after a failed send, so that its second attempt connects afresh.
// The kind of socket that connect found decides whether a NUL ends the message.
constexpr int kPriority = LOG_USER | LOG_NOTICE;
constexpr const char* kTag = "yarnspin";

std::string messageFor(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // The month's name in English whatever the locale: the log daemon parses it.
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A day below ten is padded with a space, as in "Jan  5 07:03:09".
  std::snprintf(stamp, sizeof stamp, "%s %2d %02d:%02d:%02d", kMonths[local.tm_mon], local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  std::string message = "<" + std::to_string(kPriority) + ">" + stamp + " " + kTag + "[" +
                        std::to_string(::getpid()) + "]: ";
  message.append(text);
  return message;
}

}  // namespace

bool SyslogWriter::connect() noexcept {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its NUL, which the copy below includes.
  if (socketPath_.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    UniqueFd fd(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      socket_ = std::move(fd);
      stream_ = type == SOCK_STREAM;
      return true;
    }
    // A stream socket answers a datagram connect with EPROTOTYPE.
    if (errno != EPROTOTYPE) return false;
  }
  return false;
}

void SyslogWriter::send(std::string_view text) noexcept {
  try {
    std::string message = messageFor(text);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!socket_ && !connect()) return;
      // Added for each attempt and taken off after a failure, because the reconnect may find the
      // other kind of socket.
      if (stream_) message.push_back('\0');
      ssize_t sent;
      do {
        sent = ::send(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL);
      } while (sent < 0 && errno == EINTR);
      // A short count is handled like an error: the retry sends the whole message again on a new
      // socket.
      if (sent == static_cast<ssize_t>(message.size())) return;
      if (stream_) message.pop_back();
      socket_.reset();
    }
  } catch (...) {
    // No memory for the message: it is lost, as with no socket.
  }
}

}  // namespace yarnspin
