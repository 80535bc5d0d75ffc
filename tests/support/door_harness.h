// SPDX-License-Identifier: MIT
// The built door, started in a scratch board with its caller on one of the
// carriers a caller reaches it by: COM1 on a pty or on a network serial
// server in the classic start-up, and in host mode the pty, pipes or socket
// a BBS host hands it. The test plays the caller and the host.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/unique_fd.h"
#include "testing/printable.h"
#include "tests/support/door_waits.h"
#include "tests/support/host_files.h"
#include "tests/support/rfc2217_server.h"

// In a cross build's end-to-end pass every program runs under qemu-user:
// a test that cannot hold there (strace sees qemu, not the door it
// emulates) skips with the reason.
#define YARNSPIN_SKIP_UNDER_QEMU(why)                                                   \
  do {                                                                                  \
    if (std::getenv("YARNSPIN_UNDER_QEMU")) GTEST_SKIP() << "under qemu-user: " << why; \
  } while (false)

namespace yarnspin::testing {

using namespace std::chrono_literals;

// A temporary board directory holding the door's start-up files, removed
// when the board goes. By default: reginfo.txt with the password "secret",
// sysfil.loc naming the board directory itself, story.ttl "Test Story" and a
// door.sys for COM1 at 2400 bit/s whose caller is "Ann Lee". Host mode reads
// neither sysfil.loc nor door.sys.
class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  const std::string& dir() const { return dir_; }
  std::string path(std::string_view name) const;
  // The board's directory as the door sees it (symlinks resolved).
  std::string realDir() const;

  void write(std::string_view name, std::string_view bytes) const;
  // Writes `bytes` to `name`, a path relative to the board that may go
  // through directories not made yet ("node1/temp/DOOR.SYS").
  void writeNested(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;  // fails the test when missing
  bool exists(std::string_view name) const;
  void remove(std::string_view name) const;
  // Every regular file below the board, by relative path, with its bytes.
  std::map<std::string, std::string> files() const;

  // Writes door.sys with these lines, each ended by CR LF.
  void writeDropFile(const std::vector<std::string>& lines) const;
  // The ten lines of a door.sys: port line, speed line, seven fillers, caller.
  static std::vector<std::string> dropFileLines(std::string port = "COM1:",
                                                std::string speed = "2400",
                                                std::string caller = "Ann Lee");

 private:
  std::string dir_;
};

// A board for host mode only: the door's files (reginfo.txt, story.ttl) but
// no sysfil.loc and no door.sys.
class HostBoard : public Board {
 public:
  HostBoard();
};

// How the caller reaches the door.
enum class Carrier {
  // The classic start-up: COM1 (YARNSPIN_COM1) on a new raw pty whose other
  // end the test holds. Standard input is /dev/null; standard output and
  // error are the console, collected. A test that points YARNSPIN_COM1
  // elsewhere plays the caller there.
  Pty,
  // The classic start-up with COM1 on the test's network serial server
  // (RFC 2217), which plays the port: server().
  Rfc2217,
  // Host mode: forkpty as Synchronet and ENiGMA do: a pty in cooked mode
  // (ICANON, ECHO, ISIG, IEXTEN, ICRNL, IXON, OPOST ONLCR, Ctrl-C the
  // interrupt key) at 80x24 is the door's controlling terminal and its
  // standard input, output and error; the test is the caller on the master.
  StdioPty,
  // The same pty, and the door started through
  // /bin/sh -c "cd BOARD && exec DOOR ARGS" from the root directory (Mystic).
  Shell,
  // Standard input and output are pipes that the test holds; standard error
  // is collected apart.
  Pipes,
  // One end of an AF_UNIX socket pair at descriptor `doorFd`, standard input
  // and output on /dev/null, standard error collected.
  UnixSocket,
  // The same with the two ends of a loopback TCP connection (Synchronet).
  TcpSocket,
  // The test listens on 127.0.0.1 and the door connects to it ("{port}" in
  // the arguments becomes the port); the door's standard input, output and
  // error are a cooked pty that nothing reads (ENiGMA's io: socket).
  Connect,
};

// The carriers that put the caller on a pty which is the door's standard
// input and output (Connect's pty carries nothing of the caller).
bool isPty(Carrier carrier);
// The carriers of the classic start-up, which takes no arguments.
bool isClassic(Carrier carrier);

struct DoorOptions {
  Carrier carrier = Carrier::Pty;
  // The caller is a telnet client: what it types goes IAC-escaped (type())
  // and the door's bytes come so (wire()). The arguments say --telnet.
  bool telnet = false;
  // The arguments after the program name; every "{port}" is replaced by the
  // port the test listens on (Connect).
  std::vector<std::string> arguments = {};
  // UnixSocket and TcpSocket: the descriptor number the door inherits.
  int doorFd = 3;
  // With the other carriers: a descriptor of the test's (a pipe's end, a
  // file) that the door inherits as descriptor `doorFd`; the door's from then
  // on (the test's copy is closed once the door has started). -1 for none.
  int handedFd = -1;
  // Extra environment; a value of std::nullopt removes the variable.
  // YARNSPIN_COM1 and YARNSPIN_COM2 are removed unless set here (the classic
  // carriers set YARNSPIN_COM1 to their line).
  std::map<std::string, std::optional<std::string>> environment = {};
  // The program the host starts, with `arguments` as its arguments, in place
  // of the door: a wrapper script, or /bin/sh for a host that runs its
  // command through `sh -c`. Empty: the door itself. Not with Shell.
  std::string program = {};
  // A program and its arguments that run the door (strace with a fault to
  // inject); the door's path and `arguments` follow them.
  std::vector<std::string> runner = {};
  // The directory the door starts in; empty for the board's.
  std::string workDir = {};
  // StdioPty, Shell and Connect: the pty's size, and whether the host hands
  // it over raw (cfmakeraw) rather than cooked.
  unsigned short rows = 24;
  unsigned short columns = 80;
  bool rawPty = false;
  // Pty and Rfc2217: the door's standard input and output are a terminal of
  // their own (the host's keyboard and screen), read with console() and
  // typed on with typeOnConsole().
  bool consoleIsTerminal = false;
  // Rfc2217: the modem lines the server reports from the start.
  Rfc2217Server::ModemLines modemLines = {};
};

// The built door, started in a board's directory with the caller carried as
// `options.carrier` says. The door inherits no descriptor of the test's but
// its standard ones and the carrier's, and the dispositions and signal mask
// that a host gives.
class DoorRun {
 public:
  explicit DoorRun(const Board& board, DoorOptions options = {});
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;
  ~DoorRun();  // kills the door if it still runs

  // Sends bytes to the door as the caller's side puts them on its stream
  // (on the RFC 2217 server: as the serial port receives them).
  void send(std::string_view bytes);
  // Sends what the caller types: IAC doubled for a telnet caller.
  void type(std::string_view keys);
  // The door's bytes of its classic screens (`classic`) as this carrier's
  // caller receives them: in host mode every form feed that clears a screen
  // as ESC [ 2 J ESC [ H (hostScreen), and for a telnet caller IAC doubled.
  std::string wire(std::string_view classic) const;

  // The bytes received since the last read up to and including the first
  // `marker`; fails the test (and returns what came) when the marker does
  // not arrive within `timeout`, or the line closes or the door ends before it.
  std::string readUntil(std::string_view marker, std::chrono::milliseconds timeout = 10s);
  // The same without failing the test: std::nullopt (and the bytes left
  // unread) when the marker does not come.
  std::optional<std::string> tryReadUntil(std::string_view marker,
                                          std::chrono::milliseconds timeout = 10s);
  // Reads up to whichever of `markers` comes first; returns its index and the
  // bytes up to and including it, or std::nullopt as tryReadUntil does.
  std::optional<std::pair<std::size_t, std::string>> tryReadUntilAny(
      const std::vector<std::string>& markers, std::chrono::milliseconds timeout = 10s);
  // Whatever arrives (after what is already unread) within `window`.
  std::string readFor(std::chrono::milliseconds window);
  // Everything still unread plus all that comes until the door closes the
  // line or is gone, or `timeout` passes. Lets go of the test's own hold on
  // the door's side of a pty first.
  std::string readToEnd(std::chrono::milliseconds timeout = 10s);

  // Waits for the door to exit; its exit status, or -1 (test failed) when it
  // did not exit in time or died of a signal.
  int waitExit(std::chrono::milliseconds timeout = 10s);
  // Waits for the door (or its runner) to end however it ends, without
  // failing the test: its wait status as waitpid gives it (WIFSIGNALED for a
  // door killed by a signal), or std::nullopt when it still runs after `timeout`.
  std::optional<int> waitStatus(std::chrono::milliseconds timeout = 10s);
  bool running();

  // Sends a signal to the door (SIGINT is the host's Ctrl+C) once it waits
  // at `wait` (signalWhenWaiting); fails the test when it never does.
  void signal(int signo, Wait wait = Wait::OnTheLine);
  pid_t pid() const { return pid_; }

  // The caller hangs up: the test closes its ends of the caller's line (the
  // pty's master and the test's hold on its slave, the pipes, the socket);
  // the RFC 2217 server closes the connection.
  void hangUp();
  // Closes the test's own hold on the door's side of a pty, so that the
  // door's close is seen as a hang-up.
  void releaseLine();

  // What the door wrote outside the caller's line: standard output and
  // error for the classic carriers, standard error for Pipes and the
  // sockets, the unread pty for Connect; empty for the others.
  std::string console();
  // With a terminal console: waits until `text` has appeared on it.
  bool consoleShows(std::string_view text, std::chrono::milliseconds timeout = 10s);
  // With a terminal console: types `bytes` on the host's keyboard.
  void typeOnConsole(std::string_view bytes);

  bool telnet() const { return telnet_; }
  // The door's side of a pty carrier, for termios checks; -1 once let go.
  int lineFd() const { return slave_.get(); }
  // Rfc2217: the server that plays the port.
  Rfc2217Server& server();

  // The pty carriers: the terminal mode of the door's pty as it is now, and
  // as it was before the door started. Nothing for the others.
  std::optional<termios> terminalMode() const;
  const std::optional<termios>& initialTerminalMode() const { return initialMode_; }

  // The door's log: yarnspin.log in the board, or the file `name` there.
  std::vector<LogLine> logLines(std::string_view name = "yarnspin.log") const;

 private:
  bool connectCaller(std::chrono::steady_clock::time_point deadline);
  // Reads what the door sent, waiting until `deadline` for it; false when
  // nothing came, the line closed or the door ended.
  bool pump(std::chrono::steady_clock::time_point deadline);
  // Pumps until a marker is unread; the index of the earliest one, if any.
  std::optional<std::size_t> awaitAny(const std::vector<std::string_view>& markers,
                                      std::chrono::milliseconds timeout);
  bool doorGone();
  void reaped(int waitStatus);

  Carrier carrier_;
  bool telnet_;
  std::string boardDir_;
  pid_t pid_ = -1;
  UniqueFd pidfd_;          // readable once the door has ended
  UniqueFd master_;         // pty carriers: the caller's side
  UniqueFd slave_;          // pty carriers: the test's hold on the door's side
  UniqueFd stream_;         // Pipes: the caller's reading end; sockets: the caller's end
  UniqueFd pipeToDoor_;     // Pipes: the caller's writing end
  UniqueFd listener_;       // Connect, until the door connects
  UniqueFd consoleFile_;    // a memfd holding what the door wrote outside its line
  UniqueFd consoleMaster_;  // a terminal console's master
  std::unique_ptr<Rfc2217Server> server_;
  int callerIn_ = -1;        // where the test reads the door's bytes (one of the above)
  int callerOut_ = -1;       // and writes the caller's
  std::string consoleSeen_;  // a terminal console's or Connect's pty's output so far
  std::string unread_;
  bool lineClosed_ = false;
  std::optional<int> status_;
  std::optional<int> waitStatus_;
  std::optional<termios> initialMode_;
};

// A carrier set up for an ordinary visit of "Ann Lee", for the tests of what
// holds on every carrier.
struct CallerLine {
  const char* name;
  Carrier carrier;
  bool telnet = false;
  friend void PrintTo(const CallerLine& line, std::ostream* os) { *os << line.name; }
};

// COM1 on a pty and on an RFC 2217 server (the classic start-up), and in
// host mode a cooked pty as standard input and output (--stdio), pipes, an
// inherited AF_UNIX socket (DOOR32.SYS's handle 3), that socket with a
// caller who speaks telnet (--telnet), an inherited TCP connection, and a
// TCP connection that the door makes (--connect).
inline constexpr CallerLine kPtyLine = {"Pty", Carrier::Pty};
inline constexpr CallerLine kRfc2217Line = {"Rfc2217", Carrier::Rfc2217};
inline constexpr CallerLine kStdioLine = {"Stdio", Carrier::StdioPty};
inline constexpr CallerLine kPipesLine = {"Pipes", Carrier::Pipes};
inline constexpr CallerLine kSocketLine = {"Socket", Carrier::UnixSocket};
inline constexpr CallerLine kTelnetLine = {"Telnet", Carrier::UnixSocket, true};
inline constexpr CallerLine kTcpLine = {"Tcp", Carrier::TcpSocket};
inline constexpr CallerLine kConnectLine = {"Connect", Carrier::Connect};
// All of them.
const std::vector<CallerLine>& everyCallerLine();
// The name of a test over everyCallerLine(): the line's own.
std::string callerLineName(const ::testing::TestParamInfo<CallerLine>& info);

// Options for a visit of "Ann Lee" on `line`; in host mode, with its drop
// file written to the board (node1/door32.sys).
DoorOptions visitOn(const Board& board, const CallerLine& line);

// Reads the first screen of a run, the main menu for `title` in the
// carrier's form; true when it came as it should. A telnet caller first gets
// the door's offers, and the title screen may come in NVT form (a NUL after
// each CR) until the client has agreed to binary; the offers are left for
// the caller to answer (kAcceptOffers).
bool expectTitle(DoorRun& door, std::string_view title = "Test Story");

// expectTitle, and then a telnet caller accepts the door's offers; true when
// the title came as it should.
bool startVisit(DoorRun& door, std::string_view title = "Test Story");

// Reads up to `marker` and expects exactly `classic`, both in the carrier's
// form (DoorRun::wire).
void expectScreen(DoorRun& door, std::string_view marker, std::string_view classic);

// The main menu exactly as the door draws it for `title` in the classic start-up.
std::string mainMenuScreen(std::string_view title);

// `text` with every {dir} replaced by the board's directory as the door
// sees it (its real path), for the console lines that name files.
std::string inBoard(const Board& board, std::string text);

// The test's environment, as "NAME=VALUE" entries, with `overrides` applied:
// a value replaces the variable, std::nullopt removes it.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& overrides);

// Classic screen bytes as host mode sends them: every form feed and carriage
// return that clears a screen becomes ESC [ 2 J ESC [ H and the return.
std::string hostScreen(std::string_view classic);

// Bytes as they go over telnet: every 255 doubled.
std::string telnetEscaped(std::string_view bytes);
// Bytes as they go over telnet before binary is agreed: 255 doubled and a
// NUL after every carriage return.
std::string nvtEncoded(std::string_view bytes);

// The door's opening offers on a raw telnet stream, in this order: WILL ECHO,
// WILL SUPPRESS-GO-AHEAD, WILL BINARY, DO BINARY.
extern const std::string kOffers;
// A client's answers to them: DO ECHO, DO SUPPRESS-GO-AHEAD, DO BINARY, WILL BINARY.
extern const std::string kAcceptOffers;

// The termios flags and control characters, spelled out for comparisons.
std::string describeMode(const termios& mode);

}  // namespace yarnspin::testing
