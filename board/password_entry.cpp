// SPDX-License-Identifier: MIT
#include "board/password_entry.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_errors.h"
#include "host/write_all.h"

namespace yarnspin {
namespace {

// The terminal whose echo is off, and its modes before, for the signal
// handler that puts them back.
int quietTerminal = -1;
termios quietTerminalWas{};

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void putEchoBackAndEnd(int signal) {
  if (quietTerminal >= 0) ::tcsetattr(quietTerminal, TCSAFLUSH, &quietTerminalWas);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// The terminal `fd` without echo for as long as this lives (a line still
// ends with the echo of its line feed).
class EchoOff {
 public:
  explicit EchoOff(int fd) {
    if (::tcgetattr(fd, &quietTerminalWas) != 0) return;
    termios quiet = quietTerminalWas;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ECHONL;
    struct sigaction action = {};
    action.sa_handler = putEchoBackAndEnd;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals) ::sigaction(signal, &action, &saved_[index(signal)]);
    quietTerminal = fd;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  ~EchoOff() {
    if (quietTerminal < 0) return;
    ::tcsetattr(quietTerminal, TCSAFLUSH, &quietTerminalWas);
    quietTerminal = -1;
    for (int signal : kEndingSignals) ::sigaction(signal, &saved_[index(signal)], nullptr);
  }

 private:
  static std::size_t index(int signal) {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
      if (kEndingSignals[i] == signal) return i;
    }
    return 0;
  }
  struct sigaction saved_[std::size(kEndingSignals)] = {};
};

RunError refused(std::string reason) {
  return RunError(ErrorCode::IllegalFunctionCall, {{}, {}, std::move(reason)});
}

// One line of `fd`, without its line feed and a CR before it; nothing at
// once at the end of the input. A byte at a time, so that nothing after the
// line is taken from the input.
Result<std::string> readOneLine(int fd) {
  std::string line;
  for (;;) {
    char byte;
    ssize_t got = ::read(fd, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      return refused("the password could not be read: " +
                     errorFromErrno(errno, IoStep::Read, {}).detail().reason);
    }
    if (got == 0 || byte == '\n') break;
    if (line.size() > kStringLimit) {
      return refused("the password is longer than the door's " + std::to_string(kStringLimit) +
                     " bytes");
    }
    line.push_back(byte);
  }
  if (line.ends_with('\r')) line.pop_back();
  return line;
}

Result<std::string> askQuietly(int input, int prompts, std::string_view prompt) {
  // The echo goes before the prompt shows, so that nothing typed after it is echoed.
  EchoOff quiet(input);
  writeAll(prompts, prompt);
  return readOneLine(input);
}

}  // namespace

Result<std::string> readSysopPassword(int input, int prompts) {
  if (!::isatty(input)) {
    Result<std::string> line = readOneLine(input);
    if (line && line->empty()) {
      return refused("no password: the first line of standard input is empty");
    }
    return line;
  }
  Result<std::string> first = askQuietly(input, prompts, "Sysop password: ");
  if (!first) return first;
  if (first->empty()) return refused("no password: an empty password is refused");
  Result<std::string> again = askQuietly(input, prompts, "Again: ");
  if (!again) return again;
  if (*again != *first) return refused("the two passwords typed differ");
  return first;
}

}  // namespace yarnspin
