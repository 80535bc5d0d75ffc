#include "host/console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "host/write_all.h"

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

void TerminalConsole::show(std::string_view text) {
  writeAll(STDOUT_FILENO, text);
}

void TerminalConsole::clearScreen() {
  if (isatty(STDOUT_FILENO)) show("\x1b[2J\x1b[H");
}

bool TerminalConsole::interactive() const {
  return isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
}

void TerminalConsole::discardTypeAhead() {
  if (isatty(STDIN_FILENO)) tcflush(STDIN_FILENO, TCIFLUSH);
}

void TerminalConsole::waitForKey() {
  if (!isatty(STDIN_FILENO)) return;
  RawStdin raw;
  char key;
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, &key, 1);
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
