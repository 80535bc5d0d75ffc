// SPDX-License-Identifier: MIT
#include "tests/support/host_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Takes the descriptor by reference and leaves it at -1, so closing twice does nothing. hangUp
// followed by the destructor relies on that: a stale number could by then belong to another open
// file.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The end goes between lines in every case and after the last one only if lastLineEnded is set:
// {"a", "b"} with CR LF gives "a\r\nb" without it. An empty list gives an empty string.
std::string joinLines(const std::vector<std::string>& lines, const std::string& end,
                      bool lastLineEnded) {
  std::string bytes;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bytes += lines[i];
    if (i + 1 < lines.size() || lastLineEnded) bytes += end;
  }
  return bytes;
}

// The mode of a pty that a host opens for a door: the kernel's defaults for
// a new terminal with Synchronet's flags on top.
termios cookedMode() {
  termios mode{};
  mode.c_iflag = BRKINT | ICRNL | IMAXBEL | IXON | IXANY;
  mode.c_oflag = OPOST | ONLCR;
  mode.c_cflag = CS8 | CREAD | HUPCL;
  mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  mode.c_cc[VINTR] = 3;
  mode.c_cc[VQUIT] = 0x1c;
  mode.c_cc[VERASE] = 0x7f;
  mode.c_cc[VKILL] = 0x15;
  mode.c_cc[VEOF] = 4;
  // Canonical mode does not use VTIME and VMIN. They count once ICANON is cleared: a read then
  // waits for at least one byte, with no timer.
  mode.c_cc[VTIME] = 0;
  mode.c_cc[VMIN] = 1;
  mode.c_cc[VSTART] = 0x11;
  mode.c_cc[VSTOP] = 0x13;
  mode.c_cc[VSUSP] = 0x1a;
  mode.c_cc[VREPRINT] = 0x12;
  mode.c_cc[VDISCARD] = 0x0f;
  mode.c_cc[VWERASE] = 0x17;
  mode.c_cc[VLNEXT] = 0x16;
  cfsetispeed(&mode, B38400);
  cfsetospeed(&mode, B38400);
  return mode;
}

// A listening TCP socket on 127.0.0.1 at a port the kernel picks.
int listenOnLoopback(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, so parallel test runs do not collide; getsockname below
  // overwrites the address with the port it chose.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 4) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Both ends of a loopback TCP connection.
bool tcpPair(int& first, int& second) {
  int port = 0;
  int listener = listenOnLoopback(port);
  if (listener < 0) return false;
  first = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // One thread can connect before it accepts, because the kernel completes the handshake for a
  // listening socket by itself and queues the connection until accept4 takes it.
  bool ok = first >= 0 &&
            ::connect(first, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            (second = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;
  ::close(listener);
  if (!ok) ADD_FAILURE() << "cannot make a loopback TCP pair: " << std::strerror(errno);
  return ok;
}

// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing the string, adding an escaped quote and opening it again: it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

// The search resumes behind the text just inserted, so a replacement that contains `from` is not
// replaced again. `from` must not be empty: it would match at every position and the loop would
// not end.
std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// A write to a pipe whose reader is gone fails with EPIPE instead of
// ending the test with SIGPIPE.
ssize_t writeWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  // SIGPIPE is blocked for this thread only. A failed write leaves it pending, and it has to be
  // taken with sigtimedwait before the old mask returns, or it would be delivered at that moment.
  // The zero timeout keeps the call from waiting when nothing is pending.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  // The calls that follow can change errno, and send() decides from it whether to retry, so the
  // write's own value is kept and put back.
  int error = errno;
  if (n < 0 && errno == EPIPE) {
    timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  errno = error;
  return n;
}

}  // namespace

bool isPty(Carrier carrier) {
  return carrier == Carrier::StdioPty || carrier == Carrier::Shell;
}

HostBoard::HostBoard() {
  remove("sysfil.loc");
  remove("door.sys");
}

void HostBoard::writeNested(std::string_view name, std::string_view bytes) const {
  fs::create_directories(fs::path(path(name)).parent_path());
  write(name, bytes);
}

// Keys are relative to the board, such as "node1/temp/DOOR.SYS". Directories themselves are left
// out, so an empty one does not show.
std::map<std::string, std::string> HostBoard::files() const {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), dir()).string();
    found[name] = read(name);
  }
  return found;
}

std::string HostBoard::realDir() const {
  return fs::canonical(dir()).string();
}

std::string doorSys(const DoorSysFields& f) {
  int seconds = 0;
  try {
    seconds = std::stoi(f.minutes) * 60;
  } catch (...) {
    seconds = 0;
  }
  // The 52 lines of a Linux BBS's DOOR.SYS, ten to a row; the fields below
  // replace lines 1 (port), 2 and 5 (speed), 4 (node), 10 (name), 18
  // (seconds left) and 19 (minutes left). Line 36 is the alias.
  std::vector<std::string> all;
  std::istringstream lines(
      "COM1:\n38400\n8\n1\n38400\nY\nY\nY\nY\nAnn Lee\n"
      "Springfield, IL\n555-0100\n555-0101\nSECRETPW\n50\n12\n12/22/26\n3600\n60\nGR\n"
      "24\nN\n1,2,3,4,5\n7\n12/31/99\n1\nY\n0\n0\n0\n"
      "9999\n12/01/26\n/bbs/files\n/bbs/data\nSysop Name\nQuill\n00:05\nY\nY\nY\n"
      "14\n0\n12/22/26\n00:00\n00:00\n9999\n0\n0\n0\nA note\n"
      "0\n0\n");
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  all[0] = f.port;
  all[1] = all[4] = f.speed;
  all[3] = f.node;
  all[9] = f.name;
  all[17] = std::to_string(seconds);
  all[18] = f.minutes;
  // The file is cut only after the fields are in place, so the fixed indexes above always exist. A
  // count of 31 keeps the first 31 lines, a negative one gives an empty file and one above 52
  // gives all 52.
  int count = f.lines;
  if (count > static_cast<int>(all.size())) count = static_cast<int>(all.size());
  all.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
  return joinLines(all, f.lineEnd, f.lastLineEnded);
}

std::string door32Sys(const Door32SysFields& f) {
  std::vector<std::string> all = {f.commType, f.handle, f.speed, "Test BBS 1.0",
                                  "1",        f.name,   "Quill", "50",
                                  f.minutes,  "1",      f.node};
  // The count is limited as in doorSys: 0 to 11 lines, and fields beyond the cut are dropped.
  int count = f.lines;
  if (count > static_cast<int>(all.size())) count = static_cast<int>(all.size());
  all.resize(static_cast<std::size_t>(count < 0 ? 0 : count));
  return joinLines(all, f.lineEnd, f.lastLineEnded);
}

std::vector<LogLine> parseLog(std::string_view bytes) {
  // The dot does not match a carriage return in this regex syntax, so a log line ended by CR LF is
  // reported as malformed. The expression is compiled once and reused by later calls.
  static const std::regex form(R"(^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}) node (\d+): (.*)$)");
  std::vector<LogLine> lines;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    std::size_t end = rest.find('\n');
    // An unfinished last line fails the test but is still parsed, so it also appears in the result
    // if it fits the form. Setting `end` to the size makes the removal below empty `rest` and end
    // the loop.
    if (end == std::string_view::npos) {
      ADD_FAILURE() << "log line without a line feed: \"" << printable(rest) << "\"";
      end = rest.size();
    }
    std::string line(rest.substr(0, end));
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    std::smatch match;
    if (std::regex_match(line, match, form)) {
      lines.push_back({match[1], std::stoi(match[2]), match[3]});
    } else {
      ADD_FAILURE() << "log line not in the form \"YYYY-MM-DD HH:MM:SS node N: TEXT\": \""
                    << printable(line) << "\"";
    }
  }
  return lines;
}

std::vector<LogLine> readLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return parseLog(bytes.str());
}

std::time_t logLineEpoch(const LogLine& line, long utcOffsetSeconds) {
  std::tm fields{};
  if (std::sscanf(line.time.c_str(), "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon,
                  &fields.tm_mday, &fields.tm_hour, &fields.tm_min, &fields.tm_sec) != 6) {
    ADD_FAILURE() << "bad log time " << line.time;
    return 0;
  }
  // tm counts years from 1900 and months from 0. timegm reads the fields as UTC, so the offset
  // east of UTC is taken off afterwards: 1970-01-01 02:00:00 at an offset of 7200 gives 0.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  return timegm(&fields) - utcOffsetSeconds;
}

// Sets up the carrier, builds the argument and environment arrays, forks, and in the child
// arranges descriptors before execve. When a pty, pipe or socket pair cannot be made it returns
// early with pid_ still -1; waitExit then gives -1 and the destructor has no process to kill.
HostDoorRun::HostDoorRun(const HostBoard& board, HostOptions options)
    : carrier_(options.carrier), boardDir_(board.dir()) {
  // Everything the child needs is made before the fork.
  int childIn = -1, childOut = -1, childErr = -1, doorEnd = -1;
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int port = 0;
  bool useStderrFile = false;

  switch (carrier_) {
    case Carrier::StdioPty:
    case Carrier::Shell:
    case Carrier::Connect: {
      termios mode = cookedMode();
      if (options.rawPty) cfmakeraw(&mode);
      winsize size{};
      size.ws_row = options.rows;
      size.ws_col = options.columns;
      if (openpty(&master_, &slave_, nullptr, &mode, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
      }
      // openpty takes no close-on-exec flag, so it is set here. The door still gets its streams,
      // because the copies that dup2 makes do not carry the flag.
      fcntl(master_, F_SETFD, FD_CLOEXEC);
      fcntl(slave_, F_SETFD, FD_CLOEXEC);
      termios before{};
      // The mode is read back from the kernel rather than copied from `mode`, so it compares
      // fairly with what terminalMode() reads later.
      if (tcgetattr(slave_, &before) == 0) initialMode_ = before;
      childIn = childOut = childErr = slave_;
      if (carrier_ == Carrier::Connect) {
        // callerIn_ stays -1 for this carrier until connectCaller accepts the door's connection;
        // the pty only collects stray output.
        listener_ = listenOnLoopback(port);
      } else {
        // Reading and writing share one descriptor here, also held in master_, so the code that
        // closes it must do so through one of the three names only.
        callerIn_ = callerOut_ = master_;
      }
      break;
    }
    case Carrier::Pipes: {
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
      }
      childIn = in[0];
      callerOut_ = in[1];
      callerIn_ = out[0];
      childOut = out[1];
      useStderrFile = true;
      break;
    }
    case Carrier::UnixSocket:
    case Carrier::TcpSocket: {
      int ends[2] = {-1, -1};
      if (carrier_ == Carrier::UnixSocket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
          ADD_FAILURE() << "socketpair failed";
          return;
        }
      } else if (!tcpPair(ends[0], ends[1])) {
        return;
      }
      callerIn_ = callerOut_ = ends[0];
      doorEnd = ends[1];
      childIn = childOut = devNull;
      useStderrFile = true;
      break;
    }
  }
  // From here on a handed descriptor is treated like a socket carrier's end: the child receives it
  // as doorFd and the parent closes its own copy after the fork.
  if (options.handedFd >= 0) {
    if (doorEnd >= 0) {
      ADD_FAILURE() << "a socket carrier hands its own descriptor";
      ::close(doorEnd);
    }
    doorEnd = options.handedFd;
  }
  if (useStderrFile) {
    // A memory file does not fill up as a pipe would, so the door cannot block on error output
    // that the test has not read yet.
    stderr_ = static_cast<int>(syscall(SYS_memfd_create, "door-stderr", MFD_CLOEXEC));
    childErr = stderr_;
  }

  std::vector<std::string> arguments;
  // For carriers other than Connect the port is still 0, so "{port}" becomes "0".
  for (const std::string& argument : options.arguments)
    arguments.push_back(replaceAll(argument, "{port}", std::to_string(port)));
  std::vector<std::string> argvWords;
  if (carrier_ == Carrier::Shell) {
    if (!options.program.empty()) ADD_FAILURE() << "the Shell carrier starts the door itself";
    // With exec the shell turns into the door instead of waiting for it, so pid_ is the door's own
    // and signals and the exit status need no passing on.
    std::string command =
        "cd " + shellQuoted(board.dir()) + " && exec " + shellQuoted(YARNSPIN_DOOR_PATH);
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    argvWords = {"/bin/sh", "-c", command};
  } else {
    argvWords.push_back(options.program.empty() ? YARNSPIN_DOOR_PATH : options.program);
    argvWords.insert(argvWords.end(), arguments.begin(), arguments.end());
  }
  std::vector<char*> argv;
  // These pointers refer into the strings of argvWords, and those of envp into env, so neither
  // vector may change between here and execve.
  for (std::string& word : argvWords) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::map<std::string, std::optional<std::string>> overrides = options.environment;
  // The outer test environment may hold these variables, so they are removed unless the options
  // name them, even if the options set them to nullopt themselves.
  for (const char* name : {"YARNSPIN_COM1", "YARNSPIN_COM2"}) {
    if (!overrides.count(name)) overrides[name] = std::nullopt;
  }
  std::vector<std::string> env = environmentWith(overrides);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // The Shell carrier ignores options.workDir: it starts in the root directory and its command
  // changes to the board.
  const std::string workDir = carrier_ == Carrier::Shell ? "/"
                              : options.workDir.empty()  ? board.dir()
                                                         : options.workDir;
  const int doorFd = doorEnd >= 0 ? options.doorFd : -1;

  // The door gets the dispositions and the signal mask that a host gives.
  pid_ = fork();
  if (pid_ == 0) {
    // execve resets caught signals to their defaults but keeps ignored ones and the blocked mask,
    // so a SIGPIPE that the test runner ignores would otherwise be ignored in the door too.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signo : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT})
      sigaction(signo, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A process can take a controlling terminal only as the leader of a session that has none, so
    // setsid must come before TIOCSCTTY.
    setsid();
    if (isPty(carrier_) || carrier_ == Carrier::Connect) ioctl(slave_, TIOCSCTTY, 0);
    // The standard streams are copied before the door's descriptor, because dup2 onto doorFd
    // closes whatever has that number, which may be one of the sources used here.
    dup2(childIn, STDIN_FILENO);
    dup2(childOut, STDOUT_FILENO);
    dup2(childErr, STDERR_FILENO);
    if (doorFd >= 0) {
      // dup2 onto the same number does nothing and would leave close-on-exec set, so execve would
      // close the descriptor. Clearing the flag keeps it open.
      if (doorEnd == doorFd) {
        fcntl(doorFd, F_SETFD, 0);
      } else {
        dup2(doorEnd, doorFd);
      }
    }
    // The door inherits nothing else of the test's.
    if (doorFd > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(doorFd - 1), 0u);
    // The two ranges leave a gap of exactly one descriptor. With doorFd 5 the first closes 3 and 4
    // and this one everything from 6 up; without a door descriptor this one starts at 3.
    syscall(SYS_close_range, static_cast<unsigned>(doorFd >= 3 ? doorFd + 1 : 3), ~0u, 0u);
    // A failed chdir or execve shows up in waitExit as exit status 127. _exit skips the exit
    // handlers and buffered output copied from the test process.
    if (chdir(workDir.c_str()) != 0) _exit(127);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // A pidfd becomes readable when the process exits, so one poll can wait for the door's output
  // and its end together, without reaping it.
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (pidfd_ < 0) ADD_FAILURE() << "pidfd_open failed";
  // The child's ends belong to the door now; the test keeps only its hold
  // on a pty's slave, so that the door's exit leaves the pty readable.
  if (carrier_ == Carrier::Pipes) {
    ::close(childIn);
    ::close(childOut);
  }
  // If the test kept this copy open, it would see no end of file when the door closes a socket or
  // pipe end.
  if (doorEnd >= 0) ::close(doorEnd);
  if (devNull >= 0) ::close(devNull);
}

HostDoorRun::~HostDoorRun() {
  // Once status_ is set the process has been reaped and its number may belong to another, so it
  // must not be killed. waitpid after SIGKILL prevents a zombie.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
  // With StdioPty and Shell the stream is master_ itself and is closed below. Sockets have one
  // descriptor for both directions and pipes have two.
  if (callerIn_ != master_) {
    if (callerOut_ != callerIn_) closeFd(callerOut_);
    closeFd(callerIn_);
  }
  closeFd(master_);
  closeFd(slave_);
  closeFd(listener_);
  closeFd(stderr_);
  closeFd(pidfd_);
}

// Looks at the pidfd with a zero timeout and does not reap, so status_ stays empty and waitExit
// can still collect the exit status.
bool HostDoorRun::doorGone() {
  if (status_) return true;
  pollfd fd = {pidfd_, POLLIN, 0};
  return pidfd_ >= 0 && ::poll(&fd, 1, 0) == 1;
}

bool HostDoorRun::connectCaller(std::chrono::steady_clock::time_point deadline) {
  // Other carriers have callerIn_ from the constructor and leave here. For Connect the first send
  // or read accepts the door's connection.
  if (callerIn_ >= 0) return true;
  if (listener_ < 0 || streamClosed_) return false;
  // Watching the pidfd as well reports a door that dies early at once instead of at the deadline.
  // The listener is checked first, so a door that connected and then exited is still accepted.
  pollfd fds[2] = {{listener_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  ::poll(fds, 2, remainingMs(deadline));
  if (fds[0].revents & POLLIN) {
    callerIn_ = callerOut_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    closeFd(listener_);
    if (callerIn_ >= 0) return true;
  }
  ADD_FAILURE() << (fds[1].revents ? "the door ended without connecting"
                                   : "the door did not connect in time");
  // Marking the stream closed makes later reads and sends return at once, without reporting the
  // same failure again.
  streamClosed_ = true;
  closeFd(listener_);
  return false;
}

// Does one wait and one read into unread_. True means bytes came or a signal interrupted the call,
// so try again; false means the deadline passed, the stream closed, or the door ended with nothing
// left. Callers tell these apart by streamClosed_ and doorGone().
bool HostDoorRun::pump(std::chrono::steady_clock::time_point deadline) {
  if (streamClosed_ || !connectCaller(deadline)) return false;
  pollfd fds[2] = {{callerIn_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
  // The exit has to be watched too, because the test's hold on a pty's slave keeps the master from
  // reporting an end when the door exits. Output still waiting is read before the exit counts.
  int ready = ::poll(fds, pidfd_ >= 0 ? 2 : 1, remainingMs(deadline));
  if (ready < 0) return errno == EINTR;
  if (ready == 0) return false;
  if (fds[0].revents == 0) return false;  // the door is gone and nothing more is coming
  char buffer[4096];
  ssize_t n = ::read(callerIn_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    streamClosed_ = true;  // end of file, EIO of a pty whose slave closed, a reset
    return false;
  }
  unread_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void HostDoorRun::send(std::string_view bytes) {
  if (!connectCaller(std::chrono::steady_clock::now() + 10s)) return;
  if (callerOut_ < 0) {
    ADD_FAILURE() << "the caller has hung up";
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::send(callerOut_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // send works only on sockets; a pipe or pty master answers ENOTSOCK and is written to instead.
    // Both paths report a departed reader as an error rather than a signal.
    if (n < 0 && errno == ENOTSOCK) n = writeWithoutSigpipe(callerOut_, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot send to the door: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string HostDoorRun::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  // The deadline is fixed once for the whole search, so a door that keeps sending bytes without
  // the marker cannot extend it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    std::size_t at = unread_.find(marker);
    if (at != std::string::npos) {
      // Bytes behind the marker stay for the next read: with "abc> def" unread and "> " as the
      // marker, this returns "abc> " and keeps "def".
      std::string out = unread_.substr(0, at + marker.size());
      unread_.erase(0, at + marker.size());
      return out;
    }
    if (!pump(deadline)) {
      ADD_FAILURE() << "\"" << printable(marker) << "\" did not arrive; got \""
                    << printable(unread_) << "\"" << (streamClosed_ ? " (stream closed)" : "")
                    << (doorGone() ? " (door gone)" : "") << "\nstray output: \""
                    << printable(strayOutput()) << "\"";
      return std::exchange(unread_, {});
    }
  }
}

std::string HostDoorRun::readFor(std::chrono::milliseconds window) {
  auto deadline = std::chrono::steady_clock::now() + window;
  while (std::chrono::steady_clock::now() < deadline) {
    // Once the door has ended, pump returns false immediately, so without this exit the loop would
    // spin until the window closed.
    if (!pump(deadline) && (streamClosed_ || doorGone())) break;
  }
  return std::exchange(unread_, {});
}

void HostDoorRun::releaseHold() {
  // While this descriptor is open the pty survives the door. Once it is closed, reads on the
  // master fail with EIO after the door's copies have gone too, which pump takes as the end of the
  // stream.
  closeFd(slave_);
}

std::string HostDoorRun::readToEnd(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  releaseHold();
  while (!streamClosed_ && std::chrono::steady_clock::now() < deadline) {
    if (!pump(deadline) && doorGone()) {
      // One last look, with a deadline already reached, picks up bytes that arrived between the
      // check of the stream and the check of the door's exit.
      pump(std::chrono::steady_clock::now());
      break;
    }
  }
  return std::exchange(unread_, {});
}

// The status is kept in status_ because a process can be reaped only once; later calls return the
// same value. Nothing is read from the caller's stream meanwhile, so a door blocked on unread
// output stays blocked until the timeout.
int HostDoorRun::waitExit(std::chrono::milliseconds timeout) {
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (!WIFEXITED(status)) ADD_FAILURE() << "door died of signal " << WTERMSIG(status);
      return *status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ADD_FAILURE() << "door did not exit in time; stray output: \"" << printable(strayOutput())
                    << "\"";
      return -1;
    }
    pollfd fd = {pidfd_, POLLIN, 0};
    ::poll(&fd, 1, remainingMs(deadline));
  }
}

// This also reaps a finished door and stores its status for waitExit. Death by a signal is stored
// as -1, here without failing the test.
bool HostDoorRun::running() {
  if (status_) return false;
  int status;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

void HostDoorRun::signal(int signo) {
  if (pid_ > 0 && !status_) signalWhenWaiting(pid_, signo);
}

void HostDoorRun::hangUp() {
  if (callerIn_ != callerOut_) closeFd(callerOut_);
  // The pty master is closed through master_, so that no stale number stays there for the
  // destructor to close again. Connect's master is a separate descriptor and stays open, so
  // strayOutput can still read it.
  if (callerIn_ == master_) {
    closeFd(master_);
    callerIn_ = callerOut_ = -1;
  } else {
    closeFd(callerIn_);
    callerOut_ = -1;
  }
  releaseHold();
  closeFd(listener_);
  streamClosed_ = true;
}

std::string HostDoorRun::strayOutput() {
  if (stderr_ >= 0) {
    std::string bytes;
    char buffer[4096];
    // The door's standard error shares its file position with stderr_. pread takes its own offset
    // and leaves that position alone, where a plain read would move the place of the door's next
    // write. Each call returns everything from the start.
    for (off_t at = 0;;) {
      ssize_t n = ::pread(stderr_, buffer, sizeof buffer, at);
      if (n <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
      at += n;
    }
    return bytes;
  }
  // Reading a pty consumes its bytes, so they are gathered in strayPty_ and repeated calls return
  // the whole output, as for the memory file.
  if (carrier_ == Carrier::Connect && master_ >= 0) {
    char buffer[4096];
    pollfd fd = {master_, POLLIN, 0};
    while (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLIN)) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      strayPty_.append(buffer, static_cast<std::size_t>(n));
    }
    return strayPty_;
  }
  return "";
}

std::optional<termios> HostDoorRun::terminalMode() const {
  // After releaseHold the slave is gone, and the master reports the same terminal settings on
  // Linux.
  int fd = slave_ >= 0 ? slave_ : master_;
  termios mode{};
  if (!initialMode_ || fd < 0 || tcgetattr(fd, &mode) != 0) return std::nullopt;
  return mode;
}

std::vector<LogLine> HostDoorRun::logLines(std::string_view name) const {
  return readLog(boardDir_ + "/" + std::string(name));
}

std::string hostScreen(std::string_view classic) {
  // Only the pair is replaced; a form feed without a carriage return behind it stays as it is.
  return replaceAll(std::string(classic), "\f\r", "\x1b[2J\x1b[H\r");
}

std::string telnetEscaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    if (c == '\xff') out.push_back(c);
  }
  return out;
}

std::string nvtEncoded(std::string_view bytes) {
  std::string out;
  // Every carriage return gets its NUL, even before a line feed: CR LF becomes CR NUL LF.
  for (char c : telnetEscaped(bytes)) {
    out.push_back(c);
    if (c == '\r') out.push_back('\0');
  }
  return out;
}

// The s suffix keeps the full length: both strings contain NUL bytes, at which a conversion from a
// plain literal would stop.
const std::string kOffers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;
const std::string kAcceptOffers = "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s;

bool expectTitle(HostDoorRun& door, bool telnet) {
  const std::string title = hostScreen(mainMenuScreen("Test Story"));
  std::string got = door.readUntil(kChoicePrompt);
  if (!telnet) {
    EXPECT_EQ(printable(got), printable(title));
    return got == title;
  }
  bool asBinary = got == kOffers + telnetEscaped(title);
  // The NVT title ends in the NUL of its last carriage return, but readUntil stops at the end of
  // the prompt, one byte earlier. The NUL is added for the comparison and then read from the
  // stream, so it does not lead the next read.
  bool asNvt = got + '\0' == kOffers + nvtEncoded(title);
  if (asNvt) got += door.readUntil("\0"s);
  if (!asBinary && !asNvt) {
    ADD_FAILURE() << "the offers and the title screen expected, got \"" << printable(got) << "\"";
    return false;
  }
  return true;
}

std::string describeMode(const termios& mode) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o ispeed=%u ospeed=%u",
                mode.c_iflag, mode.c_oflag, mode.c_cflag, mode.c_lflag, cfgetispeed(&mode),
                cfgetospeed(&mode));
  std::string out = text;
  out += " cc=";
  for (cc_t c : mode.c_cc) out += std::to_string(c) + ",";
  return out;
}

}  // namespace yarnspin::testing
