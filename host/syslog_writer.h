// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace yarnspin {

// The system log through syslog(3): openlog("yarnspin", LOG_PID | LOG_NDELAY,
// LOG_USER) for the writer's life, and each line sent one message of priority
// notice, which journald and rsyslog keep under the tag "yarnspin" with the
// process id. A message the system log cannot take is lost: it never goes to
// the console or to standard error (no LOG_CONS, no LOG_PERROR), either of
// which may be the caller's line. syslog(3) reconnects by itself once a log
// daemon is there again.
//
// The system log's connection is the process's: at most one writer at a time.
class SyslogWriter {
 public:
  SyslogWriter() noexcept;
  ~SyslogWriter();
  SyslogWriter(const SyslogWriter&) = delete;
  SyslogWriter& operator=(const SyslogWriter&) = delete;

  // Sends `text` as one message.
  void send(std::string_view text) noexcept;
};

}  // namespace yarnspin
