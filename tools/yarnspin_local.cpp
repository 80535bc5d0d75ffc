// SPDX-License-Identifier: MIT
// yarnspin-local: runs the door in the current directory with the user's own
// terminal as the caller at the other end of its COM1 line.
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>

#include "host/raw_terminal.h"
#include "host/unique_fd.h"
#include "tools/door_child.h"
#include "tools/local_terminal.h"
#include "yarnspin_version.h"

namespace yarnspin::local {
namespace {

// Typed by the user, it breaks off the door instead of reaching it, as Ctrl+]
// does in telnet. The door takes it as the host operator's Ctrl+Break.
constexpr char kBreakKey = 0x1d;

// Shown first, and again at the top of every cleared screen so it stays in sight.
constexpr std::string_view kBanner =
    "yarnspin-local: you are the caller. D at the main menu quits; Ctrl+] breaks off.\r\n";

constexpr std::size_t kChunk = 4096;

// Signals arrive here as one byte each, so the relay's poll() sees them.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
  int savedErrno = errno;
  char byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void installSignals() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
  }
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaction(signal, &action, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

// Moves bytes between the user's terminal and the door's line until the door
// has ended, and returns the door's wait status.
class Relay {
 public:
  Relay(pid_t door, int master) : door_(door), master_(master) {}

  int run() {
    while (!ended_) {
      std::array<pollfd, 3> fds = {{
          {signalPipe[0], POLLIN, 0},
          {master_, static_cast<short>(POLLIN | (toDoor_.empty() ? 0 : POLLOUT)), 0},
          {userOpen_ && toDoor_.size() < kChunk ? STDIN_FILENO : -1, POLLIN, 0},
      }};
      if (!masterOpen_) fds[1].fd = -1;
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "poll");
      }
      if (fds[0].revents) takeSignals();
      if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) showDoorBytes();
      if (fds[1].revents & POLLOUT) sendToDoor();
      if (fds[2].revents) takeUserBytes();
    }
    showDoorBytes();  // the last screen the door sent before it ended
    return status_;
  }

 private:
  void takeSignals() {
    char signals[64];
    ssize_t n;
    while ((n = ::read(signalPipe[0], signals, sizeof signals)) > 0) {
      for (ssize_t i = 0; i < n; ++i) takeSignal(signals[i]);
    }
  }

  void takeSignal(int signal) {
    switch (signal) {
      case SIGCHLD:
        if (::waitpid(door_, &status_, WNOHANG) == door_) ended_ = true;
        break;
      case SIGINT:
        breakOff();
        break;
      default:  // SIGTERM, SIGHUP: an orderly end first, then a hard one
        if (stopsAsked_++ == 0) {
          breakOff();
        } else if (!ended_) {
          ::kill(door_, SIGKILL);
        }
        break;
    }
  }

  void breakOff() {
    if (!ended_) ::kill(door_, SIGINT);
  }

  // Reads what the door has sent so far and shows it, until nothing is left.
  void showDoorBytes() {
    char bytes[kChunk];
    while (masterOpen_) {
      ssize_t n = ::read(master_, bytes, sizeof bytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) return;
      if (n <= 0) {
        masterOpen_ = false;  // no line any more: wait for the door to end
        return;
      }
      if (screenOpen_) {
        screenOpen_ = writeAll(STDOUT_FILENO, callerScreenBytes({bytes, std::size_t(n)}, kBanner));
      }
    }
  }

  void sendToDoor() {
    ssize_t n = ::write(master_, toDoor_.data(), toDoor_.size());
    if (n > 0) toDoor_.erase(0, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR && errno != EAGAIN) toDoor_.clear();
  }

  void takeUserBytes() {
    char bytes[kChunk];
    ssize_t n = ::read(STDIN_FILENO, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) return;
    if (n <= 0) {
      userOpen_ = false;  // nothing more will be typed; the door keeps its line
      return;
    }
    for (char byte : std::string_view(bytes, std::size_t(n))) {
      if (byte == kBreakKey) {
        breakOff();
      } else {
        toDoor_.push_back(byte);
      }
    }
    sendToDoor();
  }

  pid_t door_;
  int master_;
  int status_ = 0;
  bool ended_ = false;
  bool masterOpen_ = true;
  bool userOpen_ = true;
  bool screenOpen_ = true;
  int stopsAsked_ = 0;
  std::string toDoor_;
};

// What the door wrote on its console, from the start of the capture file.
std::string consoleOutput(int capture) {
  std::string text;
  if (::lseek(capture, 0, SEEK_SET) != 0) return text;
  char bytes[kChunk];
  ssize_t n;
  while ((n = ::read(capture, bytes, sizeof bytes)) > 0) text.append(bytes, std::size_t(n));
  return text;
}

std::string endReport(int status, std::string_view console) {
  std::string report;
  if (isatty(STDOUT_FILENO)) report.append("\x1b[0m");  // the door leaves its colour set
  report.append("\nyarnspin-local: the door has ended");
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    report.append(" with status ").append(std::to_string(WEXITSTATUS(status)));
  } else if (WIFSIGNALED(status)) {
    report.append(", killed by signal ").append(std::to_string(WTERMSIG(status)));
  }
  if (console.empty()) return report.append(".\n");
  report.append("; its console showed:\n").append(console);
  if (!console.ends_with('\n')) report.push_back('\n');
  return report;
}

int exitCodeFor(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

int runLocal() {
  installSignals();
  CallerPty pty = openCallerPty();
  UniqueFd capture = consoleCapture();
  pid_t door = startDoor(doorExecutable(), pty.slavePath, capture.get());

  int status;
  {
    RawTerminal raw(STDIN_FILENO);
    writeAll(STDOUT_FILENO, kBanner);
    status = Relay(door, pty.master.get()).run();
  }
  writeAll(STDOUT_FILENO, endReport(status, consoleOutput(capture.get())));
  return exitCodeFor(status);
}

constexpr std::string_view kUsage =
    "Usage: yarnspin-local [OPTION]\n"
    "Run the Yarnspin door (the yarnspin beside this program, or $YARNSPIN_DOOR)\n"
    "in the current directory, with its COM1 and COM2 on a new pty and this\n"
    "terminal as the caller.\n"
    "\n"
    "  -h, --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "Press D at the door's main menu to leave; Ctrl+] breaks off the door as the\n"
    "host's Ctrl+Break does. The door's console output is shown when it has\n"
    "ended. The exit status is the door's.\n";

enum class Command { Run, Help, Version, UsageError };

void reportBadOption(std::string_view argument, int shortOption) {
  std::string text(argument);
  if (!argument.starts_with("--")) {
    std::fprintf(stderr, "yarnspin-local: invalid option -- '%c'\n", shortOption);
  } else if (std::size_t equals = text.find('='); equals != std::string::npos) {
    std::fprintf(stderr, "yarnspin-local: option '%s' doesn't allow an argument\n",
                 text.substr(0, equals).c_str());
  } else {
    std::fprintf(stderr, "yarnspin-local: unrecognized option '%s'\n", text.c_str());
  }
}

// Reads the command line in the GNU way (--help, --version, abbreviations of
// them); on a usage error, says what is wrong on standard error.
Command commandFrom(int argc, char** argv) {
  enum { kVersionOption = 1 };
  static const option kOptions[] = {
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersionOption},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;  // the messages below name the program, not the path it was started by
  Command command = Command::Run;
  int chosen;
  while ((chosen = getopt_long(argc, argv, "+:h", kOptions, nullptr)) != -1) {
    switch (chosen) {
      case 'h':
        command = Command::Help;
        break;
      case kVersionOption:
        if (command != Command::Help) command = Command::Version;
        break;
      default:
        reportBadOption(argv[optind - 1], optopt);
        return Command::UsageError;
    }
  }
  if (optind < argc) {
    std::fprintf(stderr, "yarnspin-local: extra operand '%s'\n", argv[optind]);
    return Command::UsageError;
  }
  return command;
}

}  // namespace
}  // namespace yarnspin::local

int main(int argc, char** argv) {
  using namespace yarnspin::local;
  switch (commandFrom(argc, argv)) {
    case Command::Help:
      std::fputs(kUsage.data(), stdout);
      return 0;
    case Command::Version:
      std::printf("yarnspin-local (Yarnspin) %s\n", yarnspin::kVersion);
      return 0;
    case Command::UsageError:
      std::fputs(kUsage.data(), stderr);
      return 2;
    case Command::Run:
      break;
  }
  try {
    return runLocal();
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "yarnspin-local: %s\n", error.what());
    return 1;
  }
}
