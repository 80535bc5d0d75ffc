// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace yarnspin {

// The host's own screen and keyboard: where the door reports what ends a run
// and what the command interpreter says. Nothing here reaches the caller.
// Failures are not reported: the console is where they would go.
class Console {
 public:
  Console() = default;
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console() = default;

  // Shows `text` as it is: its lines end with CR LF, and a piece may end
  // without one ("*Break*"). A log keeps each line as an entry of its own.
  virtual void show(std::string_view text) = 0;

  // Clears the host's screen and homes its cursor, when it is a screen.
  virtual void clearScreen() = 0;

  // True when there is a keyboard to wait for and a screen that shows the
  // prompt: only then does the end of a failed run wait for a key.
  virtual bool interactive() const = 0;

  // Drops keys typed on the host's keyboard and not yet read.
  virtual void discardTypeAhead() = 0;

  // Waits for one key on the host's keyboard, not echoed; returns at once
  // without a keyboard.
  virtual void waitForKey() = 0;

  // The node of the BBS that the run serves, once start-up knows it; a log
  // names it in every line.
  virtual void setNode(int node) = 0;
};

}  // namespace yarnspin
