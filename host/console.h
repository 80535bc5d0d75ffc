#pragma once

#include <string_view>

namespace yarnspin {

// The host machine's own keyboard and screen: the door's standard input and
// output. Nothing here reaches the caller.
class LocalConsole {
 public:
  LocalConsole() = default;
  LocalConsole(const LocalConsole&) = delete;
  LocalConsole& operator=(const LocalConsole&) = delete;

  // Writes `text` to standard output as it is. Failures are ignored: the
  // console is where failures would be reported.
  void write(std::string_view text);

  // Clears the host's screen and homes its cursor, when standard output is a
  // terminal; a log file or pipe gets nothing.
  void clearScreen();

  // True when standard input and standard output are both terminals.
  bool interactive() const;

  // Drops keys typed on the host keyboard and not yet read.
  void discardTypeAhead();

  // Waits for one key on the host keyboard, without echo. Returns at once
  // when standard input is not a terminal.
  void waitForKey();
};

}  // namespace yarnspin
