#pragma once

#include <termios.h>

#include <string>
#include <string_view>

namespace yarnspin::local {

// The byte that a caller's screen takes as "clear the screen".
constexpr char kFormFeed = '\f';

// What the user's terminal is sent for bytes that the door sent to its caller:
// every byte as it is, except a form feed, which becomes an ANSI clear and
// home followed by `topLine`, so that a line of our own stays at the top.
std::string callerScreenBytes(std::string_view doorBytes, std::string_view topLine);

// Puts the terminal on `fd` in raw mode for as long as it lives and restores
// the modes it found when destroyed. Does nothing when `fd` is not a terminal.
// Not copyable: one object owns one saved set of modes.
class RawTerminal {
 public:
  explicit RawTerminal(int fd);
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() { restore(); }

  // Puts back the saved modes now; later calls and the destructor do nothing.
  void restore() noexcept;

 private:
  int fd_;
  termios saved_{};
  bool active_ = false;
};

// Writes all of `bytes` to `fd`, retrying short writes and interruptions.
// Returns false when the descriptor refuses them (a terminal that hung up).
bool writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace yarnspin::local
