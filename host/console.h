// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/console.h"
#include "host/syslog_writer.h"

namespace yarnspin {

// The host machine's own keyboard and screen: the door's standard input and
// output, as the classic start-up has them.
class TerminalConsole final : public Console {
 public:
  void show(std::string_view text) override;
  // Clears only when standard output is a terminal; a file or pipe gets nothing.
  void clearScreen() override;
  // True when standard input and standard output are both terminals.
  bool interactive() const override;
  void discardTypeAhead() override;
  void waitForKey() override;
  void setNode(int) override {}
};

// A log of the door's console lines, for a host that runs the door with no
// screen of its own: each line of what is shown becomes one line of the log,
// "YYYY-MM-DD HH:MM:SS node N: TEXT", appended in one write. Empty lines are
// left out. There is no keyboard.
class LogConsole final : public Console {
 public:
  // Appends to the open descriptor `fd`, which stays the caller's to close.
  LogConsole(int fd, int node) : fd_(fd), node_(node) {}
  // Sends each line to the system log instead, as "node N: TEXT" (the system
  // log gives the time); `syslog` must outlive the console.
  LogConsole(SyslogWriter& syslog, int node) : syslog_(&syslog), node_(node) {}

  void show(std::string_view text) override;
  void clearScreen() override {}
  bool interactive() const override { return false; }
  void discardTypeAhead() override {}
  void waitForKey() override {}
  void setNode(int node) override { node_ = node; }

 private:
  int fd_ = -1;
  SyslogWriter* syslog_ = nullptr;
  int node_;
};

// The local time as the log shows it.
std::string logTimestamp();

}  // namespace yarnspin
