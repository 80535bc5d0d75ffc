#include "host/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace yarnspin {
namespace {

// Puts standard input in raw mode, no echo, for as long as it lives.
class RawStdin {
 public:
  RawStdin() {
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios raw = saved_;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  RawStdin(const RawStdin&) = delete;
  RawStdin& operator=(const RawStdin&) = delete;
  ~RawStdin() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

void LocalConsole::write(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void LocalConsole::clearScreen() {
  if (isatty(STDOUT_FILENO)) write("\x1b[2J\x1b[H");
}

bool LocalConsole::interactive() const {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

void LocalConsole::discardTypeAhead() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

void LocalConsole::waitForKey() {
  if (!isatty(STDIN_FILENO)) return;
  RawStdin raw;
  char key;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &key, 1);
    if (n < 0 && errno == EINTR) continue;
    return;
  }
}

}  // namespace yarnspin
