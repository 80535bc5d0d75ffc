// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "host/unique_fd.h"

namespace yarnspin {

// The system log's socket, where syslog(3) sends its messages.
inline constexpr const char* kSystemLogSocket = "/dev/log";

// Sends lines to the system log as openlog("yarnspin", LOG_PID, LOG_USER)
// and syslog(LOG_NOTICE, ...) would: each line one message
// "<13>Mmm dd hh:mm:ss yarnspin[PID]: TEXT" on the local socket at
// `socketPath` (a datagram socket, or a stream one with each message ended
// by a NUL byte). journald and rsyslog keep them under the tag "yarnspin".
class SyslogWriter {
 public:
  explicit SyslogWriter(std::string socketPath = kSystemLogSocket)
      : socketPath_(std::move(socketPath)) {}
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Sends `text` as one message, connecting first when not connected and once
  // more after a send that failed (the log daemon restarted). With no socket
  // to send to, the message is lost: there is nowhere to report that.
  void send(std::string_view text) noexcept;

 private:
  bool connect() noexcept;

  std::string socketPath_;
  UniqueFd socket_;
  bool stream_ = false;
};

}  // namespace yarnspin
