// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>
#include <unistd.h>

namespace yarnspin {

// How a RawTerminal sets its terminal.
enum class TerminalMode {
  // Every byte passes as it is both ways: no echo, no line editing, no
  // signal keys, no flow control, no translation, eight data bits, and a
  // read returns as soon as one byte is there.
  Raw,
  // Each key is read as it is typed, without echo, and Ctrl-C is a key like
  // any other; output is processed as before.
  Keys,
};

// Puts the terminal on `fd` in `mode` for as long as it lives and restores the
// modes it found when destroyed. Does nothing when `fd` is not a terminal or
// refuses the change. Header-only, so that the local runner, which links no
// layer of the door, shares it. Not copyable: one object owns one saved set
// of modes.
class RawTerminal {
 public:
  explicit RawTerminal(int fd, TerminalMode mode = TerminalMode::Raw) noexcept {
    if (!::isatty(fd) || ::tcgetattr(fd, &saved_) != 0) return;
    termios changed = saved_;
    changed.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG));
    if (mode == TerminalMode::Raw) {
      changed.c_iflag &= static_cast<tcflag_t>(
          ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY));
      changed.c_oflag &= static_cast<tcflag_t>(~OPOST);
      changed.c_lflag &= static_cast<tcflag_t>(~(ECHONL | IEXTEN));
      changed.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
      changed.c_cflag |= CS8;
    }
    changed.c_cc[VMIN] = 1;
    changed.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &changed) == 0) fd_ = fd;
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
  ~RawTerminal() { restore(); }

  // Puts back the saved modes now; later calls and the destructor do nothing.
  void restore() noexcept {
    if (fd_ >= 0) ::tcsetattr(fd_, TCSANOW, &saved_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  termios saved_{};
};

}  // namespace yarnspin
