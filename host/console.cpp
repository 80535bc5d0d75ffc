// SPDX-License-Identifier: MIT
#include "host/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "host/raw_terminal.h"
#include "host/write_all.h"

namespace yarnspin {

void TerminalConsole::show(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

void TerminalConsole::clearScreen() {
  // The first sequence erases the screen but leaves the cursor where it was, so the second moves
  // it to the top left corner.
  if (isatty(STDOUT_FILENO)) show("\x1b[2J\x1b[H");
}

bool TerminalConsole::interactive() const {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

void TerminalConsole::discardTypeAhead() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

void TerminalConsole::waitForKey() {
  // Without a terminal there is no key to wait for, and a read would swallow a byte of the piped
  // input.
  if (!isatty(STDIN_FILENO)) return;
  RawTerminal keys(STDIN_FILENO, TerminalMode::Keys);
  char key;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &key, 1);
    // A signal only interrupts the wait. A key, the end of input or any other error ends it.
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

std::string logTimestamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

void LogConsole::show(std::string_view text) {
  std::string entries;
  const std::string node = "node " + std::to_string(node_) + ": ";
  const std::string prefix = syslog_ ? node : logTimestamp() + " " + node;
  while (!text.empty()) {
    // Either character ends a line, so "\r\n" yields an empty piece between its two characters,
    // which is skipped. Text without a line end is logged as a whole line, and the break below
    // keeps npos + 1 from wrapping to 0.
    std::size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    if (!line.empty() && syslog_) {
      syslog_->send(prefix + std::string(line));
    } else if (!line.empty()) {
      entries.append(prefix).append(line).push_back('\n');
    }
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  if (syslog_) return;
  // One write per show, so that the lines of several nodes never mix.
  writeAll(fd_, entries);
}

}  // namespace yarnspin
