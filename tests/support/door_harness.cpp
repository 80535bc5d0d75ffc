// SPDX-License-Identifier: MIT
#include "tests/support/door_harness.h"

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
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// mkdtemp() replaces the X's inside `pattern`, so the string returned is the real path, not the
// template.
std::string makeTempDir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  char* made = mkdtemp(pattern.data());
  if (!made) ADD_FAILURE() << "mkdtemp failed";
  return pattern;
}

// The mode of a pty that a host opens for a door: the kernel's defaults for
// a new terminal with Synchronet's flags on top.
termios cookedMode() {
  // Control characters not set below stay 0, which Linux takes as switched off. VMIN and VTIME
  // come into play only when ICANON is off: a read then waits for one byte, with no timer.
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
UniqueFd listenOnLoopback(int& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 asks the kernel for a free port; getsockname() then writes the chosen one back into
  // `address`, in network byte order.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd.get(), 4) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    return {};
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Both ends of a loopback TCP connection.
bool tcpPair(UniqueFd& first, UniqueFd& second) {
  int port = 0;
  UniqueFd listener = listenOnLoopback(port);
  if (!listener) return false;
  first.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // One thread can do both halves: the kernel completes the connection in the listener's queue, so
  // connect() returns before accept4() is called. The listener closes when this function returns,
  // and the pair lives on.
  bool ok =
      first && ::connect(first.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (ok) second.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ok = ok && second;
  if (!ok) ADD_FAILURE() << "cannot make a loopback TCP pair: " << std::strerror(errno);
  return ok;
}

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// closes the quoting, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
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

// The search goes on behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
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
  // While blocked, the SIGPIPE that a failed write raises stays pending for this thread instead of
  // ending the process.
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  ssize_t n = ::write(fd, bytes.data(), bytes.size());
  int error = errno;
  // The pending signal must be taken before the old mask comes back, or it would be delivered at
  // that moment. The zero timeout makes this a look, not a wait.
  if (n < 0 && errno == EPIPE) {
    timespec now{};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // The signal calls in between may have changed errno, and send() decides by it whether to try
  // again.
  errno = error;
  return n;
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (off_t at = 0;;) {
    // pread() leaves the file offset alone. The door writes its console through the same open
    // file, so moving the offset would move the place where its next output lands.
    ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return bytes;
}

// Appends what can be read from `fd` now, without waiting.
void readWaiting(int fd, std::string& into) {
  char buffer[4096];
  pollfd ready = {fd, POLLIN, 0};
  // The zero timeout makes poll() report only what is there already. Checking POLLIN ends the loop
  // at a bare hang-up, which brings no more bytes.
  while (::poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN)) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    into.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

// --- Boards -----------------------------------------------------------------

Board::Board() : dir_(makeTempDir("yarnspin-board-")) {
  // These are the files each board starts with; a test may overwrite them through write() before
  // it starts the door. HostBoard removes sysfil.loc and door.sys again.
  write("reginfo.txt", "secret\r\n");
  fs::permissions(path("reginfo.txt"), fs::perms::owner_read | fs::perms::owner_write);
  write("sysfil.loc", dir_ + "\r\n");
  write("story.ttl", "Test Story\r\n");
  writeDropFile(dropFileLines());
}

Board::~Board() {
  // A failed removal is ignored, since an exception from a destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string Board::path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

std::string Board::realDir() const {
  // Links in the temporary directory's path are resolved here, so this can differ from dir().
  // inBoard() puts this form into the expected texts.
  return fs::canonical(dir()).string();
}

void Board::write(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  // Written by length and in binary mode, so bytes such as 0 and \x1a reach the file unchanged; an
  // existing file is replaced whole.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) ADD_FAILURE() << "cannot write " << name;
}

void Board::writeNested(std::string_view name, std::string_view bytes) const {
  fs::create_directories(fs::path(path(name)).parent_path());
  write(name, bytes);
}

std::string Board::read(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  // A missing file fails the test, whereas an empty one simply gives "", so the two cannot be
  // confused.
  if (!in) {
    ADD_FAILURE() << name << " is missing";
    return {};
  }
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool Board::exists(std::string_view name) const {
  return fs::exists(path(name));
}

void Board::remove(std::string_view name) const {
  fs::remove(path(name));
}

std::map<std::string, std::string> Board::files() const {
  std::map<std::string, std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(dir())) {
    // Directories are passed over, but the files in them count, under names relative to the board,
    // such as "node1/door32.sys".
    if (!entry.is_regular_file()) continue;
    std::string name = fs::relative(entry.path(), dir()).string();
    found[name] = read(name);
  }
  return found;
}

void Board::writeDropFile(const std::vector<std::string>& lines) const {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  write("door.sys", bytes);
}

std::vector<std::string> Board::dropFileLines(std::string port, std::string speed,
                                              std::string caller) {
  std::vector<std::string> lines = {std::move(port), std::move(speed)};
  for (int i = 3; i <= 9; ++i) lines.push_back("line " + std::to_string(i));
  lines.push_back(std::move(caller));
  return lines;
}

HostBoard::HostBoard() {
  remove("sysfil.loc");
  remove("door.sys");
}

// --- Carriers ---------------------------------------------------------------

bool isPty(Carrier carrier) {
  // Connect also opens a pty, but that one is the door's console; its caller comes over TCP, so it
  // does not count here.
  return carrier == Carrier::Pty || carrier == Carrier::StdioPty || carrier == Carrier::Shell;
}

bool isClassic(Carrier carrier) {
  return carrier == Carrier::Pty || carrier == Carrier::Rfc2217;
}

// An override with a value replaces the variable or adds it; one without a value removes it.
// Entries are matched by the part before '=', and those not named pass through from the test's own
// environment.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    if (!overrides.count(entry.substr(0, entry.find('=')))) env.push_back(entry);
  }
  for (const auto& [key, value] : overrides) {
    if (value) env.push_back(key + "=" + *value);
  }
  return env;
}

// --- The run ----------------------------------------------------------------

DoorRun::DoorRun(const Board& board, DoorOptions options)
    : carrier_(options.carrier), telnet_(options.telnet), boardDir_(board.dir()) {
  // Everything the child needs is made before the fork; the door's ends are
  // closed here once it has them.
  UniqueFd devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
  // Owned by this constructor, so the test's copy closes on every way out, early returns included.
  // The door has its own copy from the fork.
  UniqueFd doorEnd(options.handedFd);  // what the door inherits as doorFd
  UniqueFd doorIn, doorOut;            // Pipes: the door's ends
  UniqueFd consoleSlave;
  // Standard streams that the carrier below does not set stay on /dev/null.
  int childIn = devNull.get(), childOut = devNull.get(), childErr = devNull.get();
  int port = 0;
  std::map<std::string, std::optional<std::string>> overrides = options.environment;
  // A port setting in the environment of whoever runs the tests must not reach the door, so both
  // variables are removed unless the test sets them.
  for (const char* name : {"YARNSPIN_COM1", "YARNSPIN_COM2"}) {
    if (!overrides.count(name)) overrides[name] = std::nullopt;
  }
  auto setCom1 = [&](const std::string& line) {
    // Asks options.environment rather than `overrides`, which by now has an entry for this name in
    // any case. A value given by the test wins over the carrier's.
    if (!options.environment.count("YARNSPIN_COM1")) overrides["YARNSPIN_COM1"] = line;
  };
  auto collectConsole = [&](bool withStandardOutput) {
    // An unnamed file in memory takes any amount of output without blocking the door, as a pipe
    // nobody reads would, and can still be read after the door has ended.
    consoleFile_.reset(static_cast<int>(syscall(SYS_memfd_create, "door-console", MFD_CLOEXEC)));
    if (withStandardOutput) childOut = consoleFile_.get();
    childErr = consoleFile_.get();
  };
  auto openPty = [&](termios mode) {
    winsize size{};
    size.ws_row = options.rows;
    size.ws_col = options.columns;
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, &mode, &size) != 0) {
      ADD_FAILURE() << "openpty failed";
      return false;
    }
    // The test keeps the slave open as well, so the line does not drop when the door closes its
    // own; releaseLine() gives it up.
    master_.reset(master);
    slave_.reset(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    termios before{};
    // Read back from the terminal rather than copied from `mode`, so that it is what the kernel
    // really set.
    if (tcgetattr(slave, &before) == 0) initialMode_ = before;
    return true;
  };

  switch (carrier_) {
    case Carrier::Pty: {
      // Raw from the start, so the terminal neither echoes the caller's bytes nor translates them.
      // The door is told the slave's name instead of being handed a descriptor.
      termios raw = cookedMode();
      cfmakeraw(&raw);
      if (!openPty(raw)) return;
      setCom1(ttyname(slave_.get()));
      callerIn_ = callerOut_ = master_.get();
      collectConsole(true);
      break;
    }
    case Carrier::Rfc2217:
      server_ = std::make_unique<Rfc2217Server>(options.modemLines);
      setCom1(server_->url());
      collectConsole(true);
      break;
    case Carrier::StdioPty:
    case Carrier::Shell:
    case Carrier::Connect: {
      termios mode = cookedMode();
      if (options.rawPty) cfmakeraw(&mode);
      if (!openPty(mode)) return;
      childIn = childOut = childErr = slave_.get();
      // Here the pty serves only as the door's console. The caller's descriptors stay unset until
      // connectCaller() accepts the door's connection.
      if (carrier_ == Carrier::Connect) {
        listener_ = listenOnLoopback(port);
      } else {
        callerIn_ = callerOut_ = master_.get();
      }
      break;
    }
    case Carrier::Pipes: {
      // `in` carries the caller's keys to the door and `out` the door's screens back; index 0 is
      // the reading end of each.
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
      }
      doorIn.reset(in[0]);
      pipeToDoor_.reset(in[1]);
      stream_.reset(out[0]);
      doorOut.reset(out[1]);
      childIn = doorIn.get();
      childOut = doorOut.get();
      callerIn_ = stream_.get();
      callerOut_ = pipeToDoor_.get();
      // Standard output is the line to the caller here, so only standard error is collected as the
      // console.
      collectConsole(false);
      break;
    }
    case Carrier::UnixSocket:
    case Carrier::TcpSocket: {
      if (doorEnd) ADD_FAILURE() << "a socket carrier hands its own descriptor";
      if (carrier_ == Carrier::UnixSocket) {
        int ends[2] = {-1, -1};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
          ADD_FAILURE() << "socketpair failed";
          return;
        }
        stream_.reset(ends[0]);
        doorEnd.reset(ends[1]);
      } else if (!tcpPair(stream_, doorEnd)) {
        return;
      }
      callerIn_ = callerOut_ = stream_.get();
      collectConsole(false);
      break;
    }
  }
  if (options.consoleIsTerminal) {
    int consoleMaster = -1, consoleTerminal = -1;
    if (!isClassic(carrier_) ||
        openpty(&consoleMaster, &consoleTerminal, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "a terminal console is for the classic carriers, on a new pty";
      return;
    }
    consoleMaster_.reset(consoleMaster);
    consoleSlave.reset(consoleTerminal);
    fcntl(consoleMaster, F_SETFD, FD_CLOEXEC);
    fcntl(consoleTerminal, F_SETFD, FD_CLOEXEC);
    // Takes the place of the memory file set up by the carrier above; console() looks at
    // consoleMaster_ first for the same reason.
    childIn = childOut = childErr = consoleTerminal;
  }
  // A classic door has no controlling terminal unless its console is one. For the other carriers
  // it is the pty, if they have one; a negative number makes the child skip the ioctl.
  const int controllingTerminal = consoleSlave          ? consoleSlave.get()
                                  : isClassic(carrier_) ? -1
                                                        : slave_.get();

  std::vector<std::string> arguments;
  for (const std::string& argument : options.arguments)
    arguments.push_back(replaceAll(argument, "{port}", std::to_string(port)));
  std::vector<std::string> argvWords = options.runner;
  if (carrier_ == Carrier::Shell) {
    if (!options.program.empty() || !options.runner.empty())
      ADD_FAILURE() << "the Shell carrier starts the door itself";
    // With exec the door replaces the shell and keeps its process number, so signals, the pidfd
    // and the exit status concern the door itself. The shell starts in "/", so its cd is what
    // brings the door to the board.
    std::string command =
        "cd " + shellQuoted(board.dir()) + " && exec " + shellQuoted(YARNSPIN_DOOR_PATH);
    for (const std::string& argument : arguments) command += " " + shellQuoted(argument);
    argvWords = {"/bin/sh", "-c", command};
  } else {
    argvWords.push_back(options.program.empty() ? YARNSPIN_DOOR_PATH : options.program);
    argvWords.insert(argvWords.end(), arguments.begin(), arguments.end());
  }
  // These point into argvWords, and envp into env below; neither vector may change before the
  // exec.
  std::vector<char*> argv;
  for (std::string& word : argvWords) argv.push_back(word.data());
  argv.push_back(nullptr);

  std::vector<std::string> env = environmentWith(overrides);
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::string workDir = carrier_ == Carrier::Shell ? "/"
                              : options.workDir.empty()  ? board.dir()
                                                         : options.workDir;
  const int doorFd = doorEnd ? options.doorFd : -1;

  // The door gets the dispositions and the signal mask that a host gives.
  pid_ = fork();
  if (pid_ == 0) {
    // An exec resets handled signals by itself but keeps ignored ones and the signal mask, so
    // whatever the test runner has set would otherwise reach the door.
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    for (int signo : {SIGPIPE, SIGHUP, SIGINT, SIGTERM, SIGQUIT})
      sigaction(signo, &byDefault, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Comes before TIOCSCTTY, since only a session leader without a controlling terminal can take
    // one.
    setsid();
    if (controllingTerminal >= 0) ioctl(controllingTerminal, TIOCSCTTY, 0);
    dup2(childIn, STDIN_FILENO);
    dup2(childOut, STDOUT_FILENO);
    dup2(childErr, STDERR_FILENO);
    if (doorFd >= 0) {
      // dup2() onto the same number does nothing and would leave the close-on-exec flag set, so
      // the flag is cleared by hand. A real copy starts with the flag off.
      if (doorEnd.get() == doorFd) {
        fcntl(doorFd, F_SETFD, 0);
      } else {
        dup2(doorEnd.get(), doorFd);
      }
    }
    // The door inherits nothing else of the test's.
    if (doorFd > 3) syscall(SYS_close_range, 3u, static_cast<unsigned>(doorFd - 1), 0u);
    // With doorFd 5 the call above closes 3 and 4 and this one everything from 6 up; without a
    // handed descriptor this one closes everything from 3 up.
    syscall(SYS_close_range, static_cast<unsigned>(doorFd >= 3 ? doorFd + 1 : 3), ~0u, 0u);
    if (chdir(workDir.c_str()) != 0) _exit(127);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The child has not been waited for yet, so its number cannot have passed to another process
  // even if it has already ended.
  pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid_, 0)));
  if (!pidfd_) ADD_FAILURE() << "pidfd_open failed";
}

DoorRun::~DoorRun() {
  // After the child has been reaped its number may be in use again, so the kill is only for a door
  // whose status was never collected.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

Rfc2217Server& DoorRun::server() {
  if (!server_) throw std::logic_error("only the Rfc2217 carrier has a server");
  return *server_;
}

bool DoorRun::doorGone() {
  if (status_) return true;
  // The pidfd is readable as soon as the process has ended, reaped or not. This only looks;
  // running() collects the status.
  pollfd fd = {pidfd_.get(), POLLIN, 0};
  return ::poll(&fd, 1, 0) == 1;
}

bool DoorRun::connectCaller(Clock::time_point deadline) {
  // For every carrier but Connect the caller's end exists from the start. For Connect the first
  // read or send waits here until the door has connected.
  if (callerIn_ >= 0 || server_) return true;
  if (!listener_ || lineClosed_) return false;
  // The pidfd is watched too, so a door that ends without connecting is noticed at once rather
  // than at the deadline.
  pollfd fds[2] = {{listener_.get(), POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
  ::poll(fds, 2, remainingMs(deadline));
  if (fds[0].revents & POLLIN) {
    stream_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // One door makes one connection, so listening ends with the first.
    listener_.reset();
    callerIn_ = callerOut_ = stream_.get();
    if (stream_) return true;
  }
  ADD_FAILURE() << (fds[1].revents ? "the door ended without connecting"
                                   : "the door did not connect in time");
  // Marks the line as closed so that later calls return false at the top instead of waiting and
  // failing the test again.
  lineClosed_ = true;
  listener_.reset();
  return false;
}

// True means it is worth calling again: bytes were added to unread_ or a call was interrupted.
// False means that nothing came or that the line is over; callers tell these apart by lineClosed_
// and doorGone().
bool DoorRun::pump(Clock::time_point deadline) {
  if (lineClosed_) return false;
  if (server_) {
    if (server_->take(unread_, deadline)) return true;
    if (server_->doorClosed()) lineClosed_ = true;
    return false;
  }
  if (!connectCaller(deadline)) return false;
  pollfd fds[2] = {{callerIn_, POLLIN, 0}, {pidfd_.get(), POLLIN, 0}};
  int ready = ::poll(fds, 2, remainingMs(deadline));
  if (ready < 0) return errno == EINTR;
  // The line is examined before the door's end counts: if both are ready, the bytes are read
  // first, so the last output is not lost.
  if (ready == 0 || fds[0].revents == 0) return false;  // nothing, or the door is gone
  char buffer[4096];
  ssize_t n = ::read(callerIn_, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR) return true;
  if (n <= 0) {
    lineClosed_ = true;  // end of file, EIO of a pty whose slave closed, a reset
    return false;
  }
  unread_.append(buffer, static_cast<std::size_t>(n));
  return true;
}

void DoorRun::send(std::string_view bytes) {
  if (server_) {
    server_->send(bytes);
    return;
  }
  if (!connectCaller(Clock::now() + 10s)) return;
  if (callerOut_ < 0) {
    ADD_FAILURE() << "the caller has hung up";
    return;
  }
  while (!bytes.empty()) {
    ssize_t n = ::send(callerOut_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL works only on sockets. A pty or a pipe answers ENOTSOCK, and the bytes then go
    // through write() with SIGPIPE held back.
    if (n < 0 && errno == ENOTSOCK) n = writeWithoutSigpipe(callerOut_, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "cannot send to the door: " << std::strerror(errno);
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void DoorRun::type(std::string_view keys) {
  // Only what a caller types is escaped. send() passes bytes as they are, which telnet commands
  // such as kAcceptOffers need.
  send(telnet_ ? telnetEscaped(keys) : std::string(keys));
}

std::string DoorRun::wire(std::string_view classic) const {
  if (isClassic(carrier_)) return std::string(classic);
  // The clear-screen sequence is exchanged first and the result escaped afterwards, so the
  // escaping covers the bytes that really travel.
  std::string bytes = hostScreen(classic);
  return telnet_ ? telnetEscaped(bytes) : bytes;
}

std::optional<std::size_t> DoorRun::awaitAny(const std::vector<std::string_view>& markers,
                                             std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The marker that comes first in the buffer wins, not the one first in the list; the list order
  // decides only between markers at the same place.
  auto earliest = [&]() -> std::optional<std::size_t> {
    std::optional<std::size_t> found;
    std::size_t foundAt = std::string::npos;
    for (std::size_t i = 0; i < markers.size(); ++i) {
      std::size_t at = unread_.find(markers[i]);
      if (at != std::string::npos && at < foundAt) {
        found = i;
        foundAt = at;
      }
    }
    return found;
  };
  for (;;) {
    // The buffer is searched before anything is read, so bytes left over from an earlier call
    // count.
    if (std::optional<std::size_t> found = earliest()) return found;
    if (doorGone()) {
      // Gone: what it wrote last may still be on its way through a pty.
      while (pump(Clock::now() + 50ms)) {
      }
      return earliest();
    }
    // A false from pump() is not yet the end: the door may have ended with output still under way,
    // so the loop goes round again until the line is closed or the time is up.
    if (pump(deadline)) continue;
    if (lineClosed_) return earliest();
    if (Clock::now() >= deadline) return std::nullopt;
  }
}

std::optional<std::string> DoorRun::tryReadUntil(std::string_view marker,
                                                 std::chrono::milliseconds timeout) {
  // On failure unread_ stays as it was and a later call can still find the bytes; readUntil()
  // empties it instead.
  if (!awaitAny({marker}, timeout)) return std::nullopt;
  std::size_t end = unread_.find(marker) + marker.size();
  std::string out = unread_.substr(0, end);
  unread_.erase(0, end);
  return out;
}

std::optional<std::pair<std::size_t, std::string>> DoorRun::tryReadUntilAny(
    const std::vector<std::string>& markers, std::chrono::milliseconds timeout) {
  std::vector<std::string_view> views(markers.begin(), markers.end());
  std::optional<std::size_t> found = awaitAny(views, timeout);
  if (!found) return std::nullopt;
  // Everything up to the end of the marker found is handed out. Bytes behind it, other markers
  // among them, stay for the next read.
  std::size_t end = unread_.find(markers[*found]) + markers[*found].size();
  std::string out = unread_.substr(0, end);
  unread_.erase(0, end);
  return std::make_pair(*found, std::move(out));
}

std::string DoorRun::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  if (std::optional<std::string> out = tryReadUntil(marker, timeout)) return *out;
  ADD_FAILURE() << "\"" << printable(marker) << "\" did not arrive; got \"" << printable(unread_)
                << "\"" << (lineClosed_ ? " (line closed)" : "")
                << (doorGone() ? " (door gone)" : "") << "\nconsole: \"" << printable(console())
                << "\"";
  return std::exchange(unread_, {});
}

std::string DoorRun::readFor(std::chrono::milliseconds window) {
  auto deadline = Clock::now() + window;
  // Runs at least once, so a window of 0 still collects what is already waiting. Without a closed
  // line or an ended door it lasts the whole window, which is what lets a test show that nothing
  // comes.
  do {
    if (!pump(deadline) && (lineClosed_ || doorGone())) break;
  } while (Clock::now() < deadline);
  return std::exchange(unread_, {});
}

std::string DoorRun::readToEnd(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // The test's own slave would keep a pty open after the door has gone, and the master would then
  // never report the end.
  releaseLine();
  while (!lineClosed_ && Clock::now() < deadline) {
    if (!pump(deadline) && doorGone()) {
      // Once the door is gone, whatever is still on its way is all there is.
      while (pump(Clock::now() + 50ms)) {
      }
      break;
    }
  }
  return std::exchange(unread_, {});
}

void DoorRun::reaped(int waitStatus) {
  waitStatus_ = waitStatus;
  // status_ is -1 for a door that died of a signal; waitStatus_ keeps the raw value, from which
  // waitExit() names that signal. They are set together, so either one means the child was reaped.
  status_ = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

bool DoorRun::running() {
  if (status_) return false;
  int status;
  // WNOHANG returns at once. Taking the status here frees the process number, so `reaped` must
  // record it for everyone who asks later.
  if (pid_ > 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
    reaped(status);
    return false;
  }
  return pid_ > 0;
}

std::optional<int> DoorRun::waitStatus(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // poll() only shortens the wait; running() decides and reaps. An interrupted poll() just leads
  // to another round, and on a timeout waitStatus_ is still empty.
  while (running() && Clock::now() < deadline) {
    pollfd fd = {pidfd_.get(), POLLIN, 0};
    ::poll(&fd, 1, remainingMs(deadline));
  }
  return waitStatus_;
}

int DoorRun::waitExit(std::chrono::milliseconds timeout) {
  if (!waitStatus(timeout)) {
    ADD_FAILURE() << "door did not exit in time; console: \"" << printable(console()) << "\"";
    return -1;
  }
  if (!WIFEXITED(*waitStatus_)) ADD_FAILURE() << "door died of signal " << WTERMSIG(*waitStatus_);
  return *status_;
}

void DoorRun::signal(int signo, Wait wait) {
  // A process number of 0 or less would make kill() address a whole group of processes. SIGKILL
  // for a door that has already ended is let pass, since the result is the same.
  if (pid_ <= 0 || !running()) {
    if (signo != SIGKILL) ADD_FAILURE() << "signal " << signo << " for a door that has ended";
    return;
  }
  signalWhenWaiting(pid_, signo, wait);
}

void DoorRun::releaseLine() {
  slave_.reset();
}

void DoorRun::hangUp() {
  if (server_) {
    server_->closeConnection();
  } else {
    pipeToDoor_.reset();
    stream_.reset();
    listener_.reset();
    // With Connect the master belongs to the door's console, which outlives the call and can still
    // be read by console().
    if (carrier_ != Carrier::Connect) master_.reset();
    releaseLine();
  }
  // These are plain copies of numbers just closed; left in place they could name some other file
  // opened later.
  callerIn_ = callerOut_ = -1;
  lineClosed_ = true;
}

std::string DoorRun::console() {
  if (consoleMaster_) {
    // Used for its side effect: looking for a text that is not expected, with no waiting, moves
    // everything now on the terminal into consoleSeen_.
    consoleShows("\x01never\x01", 0ms);
    return consoleSeen_;
  }
  if (carrier_ == Carrier::Connect && master_) {
    // Bytes read from a terminal are gone from it, so they are gathered across calls. The memory
    // file below can be read from its start each time.
    readWaiting(master_.get(), consoleSeen_);
    return consoleSeen_;
  }
  return consoleFile_ ? readAll(consoleFile_.get()) : "";
}

bool DoorRun::consoleShows(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Searches everything the console has shown since the start, so text that came before this
    // call also counts and returns at once.
    if (consoleSeen_.find(text) != std::string::npos) return true;
    pollfd fd = {consoleMaster_.get(), POLLIN, 0};
    if (::poll(&fd, 1, remainingMs(deadline)) <= 0) return false;
    char buffer[1024];
    ssize_t n = ::read(consoleMaster_.get(), buffer, sizeof buffer);
    if (n <= 0) return false;
    consoleSeen_.append(buffer, static_cast<std::size_t>(n));
  }
}

void DoorRun::typeOnConsole(std::string_view bytes) {
  if (::write(consoleMaster_.get(), bytes.data(), bytes.size()) !=
      static_cast<ssize_t>(bytes.size())) {
    ADD_FAILURE() << "cannot type on the console";
  }
}

std::optional<termios> DoorRun::terminalMode() const {
  // On Linux the master reports the same settings as its slave, so the mode can still be read
  // after releaseLine(). Carriers without a pty have no initialMode_ and give nothing.
  int fd = slave_ ? slave_.get() : master_.get();
  termios mode{};
  if (!initialMode_ || fd < 0 || tcgetattr(fd, &mode) != 0) return std::nullopt;
  return mode;
}

std::vector<LogLine> DoorRun::logLines(std::string_view name) const {
  return readLog(boardDir_ + "/" + std::string(name));
}

// --- One visit on every carrier ---------------------------------------------

const std::vector<CallerLine>& everyCallerLine() {
  static const std::vector<CallerLine> lines = {kPtyLine,   kRfc2217Line, kStdioLine,
                                                kPipesLine, kSocketLine,  kTelnetLine,
                                                kTcpLine,   kConnectLine};
  return lines;
}

std::string callerLineName(const ::testing::TestParamInfo<CallerLine>& info) {
  return info.param.name;
}

DoorOptions visitOn(const Board& board, const CallerLine& line) {
  DoorOptions options{.carrier = line.carrier, .telnet = line.telnet};
  // The classic carriers need no more than the files Board has written; the others get a drop file
  // and have its path as their last argument.
  if (isClassic(line.carrier)) return options;
  const std::string drop = "node1/door32.sys";
  if (line.carrier == Carrier::UnixSocket || line.carrier == Carrier::TcpSocket) {
    // The handle in the drop file is the number under which the door inherits the socket, so it
    // must agree with the doorFd in the options returned.
    board.writeNested(drop, door32Sys({.commType = "2", .handle = std::to_string(options.doorFd)}));
  } else if (line.carrier == Carrier::Connect) {
    board.writeNested(drop, door32Sys({.commType = "2", .handle = "-1"}));
    // The port is not known yet: DoorRun puts it in place of {port} once it is listening.
    options.arguments = {"--connect", "127.0.0.1:{port}"};
  } else {
    board.writeNested(drop, door32Sys({.commType = "0", .handle = "-1"}));
    options.arguments.push_back("--stdio");
  }
  if (line.telnet) options.arguments.push_back("--telnet");
  options.arguments.push_back(board.path(drop));
  return options;
}

bool expectTitle(DoorRun& door, std::string_view title) {
  const std::string screen = door.wire(mainMenuScreen(title));
  std::string got = door.readUntil(kChoicePrompt);
  if (!door.telnet()) {
    EXPECT_EQ(printable(got), printable(screen));
    return got == screen;
  }
  const std::string classic = hostScreen(mainMenuScreen(title));
  // The door may send the title before the caller has answered the offers, so the screen is
  // accepted either with bare carriage returns or with a 0 after each.
  bool asBinary = got == kOffers + telnetEscaped(classic);
  // The read stops at the prompt's final carriage return, before the 0 that belongs to it. That 0
  // is added for the comparison, then read below so that it does not turn up in the next screen.
  bool asNvt = got + '\0' == kOffers + nvtEncoded(classic);
  if (asNvt) got += door.readUntil("\0"s);
  if (!asBinary && !asNvt) {
    ADD_FAILURE() << "the offers and the title screen expected, got \"" << printable(got) << "\"";
    return false;
  }
  return true;
}

bool startVisit(DoorRun& door, std::string_view title) {
  if (!expectTitle(door, title)) return false;
  if (door.telnet()) door.send(kAcceptOffers);
  return true;
}

void expectScreen(DoorRun& door, std::string_view marker, std::string_view classic) {
  // The marker goes through the same conversion as the screen, or it might not be found in what
  // the line carries.
  EXPECT_EQ(printable(door.readUntil(door.wire(marker))), printable(door.wire(classic)));
}

// --- Screens and encodings --------------------------------------------------

std::string mainMenuScreen(std::string_view title) {
  auto spaces = [](int n) { return std::string(n > 0 ? static_cast<std::size_t>(n) : 0, ' '); };
  // nearbyint() rounds halves to the even number by default: 9 characters give 35.5 and so 36, 11
  // give 34.5 and so 34. "Test Story" has 10, giving 35 and thus 34 spaces. A title of 79
  // characters or more gets none.
  int centre = static_cast<int>(std::nearbyint((80.0 - static_cast<double>(title.size())) / 2.0));
  std::string s = "\f\r";
  s += "\n\r\n\r\n\r";
  s += "\x1b[37m\r";
  s += spaces(32) + "Yarnspin\n\r";
  s += spaces(30) + "by Brimwold\n\r";
  s += "\n\r\n\r";
  s += "\x1b[33m\r";
  s += spaces(29) + "Current Story Title: \n\r";
  s += spaces(centre - 1) + std::string(title) + "\r";
  s += "\x1b[36m\r";
  s += "\n\r\n\r\n\r\n\r";
  s += "\x1b[35m\r";
  s += "      A.  READ STORY \n\r";
  s += "      B.  ADD TO STORY\n\r";
  s += "      C.  SYSOP OPTIONS (must have password)\n\r";
  s += "      D.  QUIT PROGRAM\n\r";
  s += "\n\r";
  s += "Enter Choice\n\r";
  return s;
}

std::string inBoard(const Board& board, std::string text) {
  const std::string dir = board.realDir();
  for (std::size_t at; (at = text.find("{dir}")) != std::string::npos;) text.replace(at, 5, dir);
  return text;
}

std::string hostScreen(std::string_view classic) {
  // A form feed with its carriage return becomes the ANSI sequences for clear screen and cursor
  // home; the carriage return stays.
  return replaceAll(std::string(classic), "\f\r", "\x1b[2J\x1b[H\r");
}

std::string telnetEscaped(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    out.push_back(c);
    // Telnet reads a single 0xff as the start of a command, so one meant as data is sent twice.
    if (c == '\xff') out.push_back(c);
  }
  return out;
}

std::string nvtEncoded(std::string_view bytes) {
  std::string out;
  for (char c : telnetEscaped(bytes)) {
    out.push_back(c);
    // Outside binary mode telnet wants a bare carriage return followed by a 0, so "a\r" goes out
    // as three bytes.
    if (c == '\r') out.push_back('\0');
  }
  return out;
}

// The s suffix makes a std::string of the full length, 12 bytes; a plain literal would end at its
// first 0, after 8.
const std::string kOffers = "\xff\xfb\x01\xff\xfb\x03\xff\xfb\x00\xff\xfd\x00"s;
const std::string kAcceptOffers = "\xff\xfd\x01\xff\xfd\x03\xff\xfd\x00\xff\xfb\x00"s;

std::string describeMode(const termios& mode) {
  char text[160];
  std::snprintf(text, sizeof text, "iflag=%#o oflag=%#o cflag=%#o lflag=%#o ispeed=%u ospeed=%u",
                mode.c_iflag, mode.c_oflag, mode.c_cflag, mode.c_lflag, cfgetispeed(&mode),
                cfgetospeed(&mode));
  std::string out = text;
  out += " cc=";
  // A cc_t is a character type, so to_string() is needed to show its number rather than a control
  // byte.
  for (cc_t c : mode.c_cc) out += std::to_string(c) + ",";
  return out;
}

}  // namespace yarnspin::testing
