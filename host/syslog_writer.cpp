// SPDX-License-Identifier: MIT
#include "host/syslog_writer.h"

#include <syslog.h>

#include <algorithm>
#include <climits>

namespace yarnspin {

SyslogWriter::SyslogWriter() noexcept {
  openlog("yarnspin", LOG_PID | LOG_NDELAY, LOG_USER);
}

SyslogWriter::~SyslogWriter() {
  closelog();
}

void SyslogWriter::send(std::string_view text) noexcept {
  // "%.*s": the text is not a format, and needs no NUL of its own.
  const int length = static_cast<int>(std::min<std::size_t>(text.size(), INT_MAX));
  syslog(LOG_NOTICE, "%.*s", length, text.data());
}

}  // namespace yarnspin
