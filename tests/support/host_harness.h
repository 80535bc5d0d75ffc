// SPDX-License-Identifier: MIT
// The door in host mode, started the way Linux BBS software starts a native
// door: with a drop file on its command line and the caller on a cooked pty,
// on plain pipes, on an inherited socket or on a port that the door connects
// to. The test plays both the host and the caller.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/door_harness.h"

namespace yarnspin::testing {

using namespace std::chrono_literals;

// A board for host mode: the door's files (reginfo.txt, story.ttl) but no
// sysfil.loc and no door.sys, which host mode never reads.
class HostBoard : public Board {
 public:
  HostBoard();
  // Writes `bytes` to `name`, a path relative to the board that may go
  // through directories not made yet ("node1/temp/DOOR.SYS").
  void writeNested(std::string_view name, std::string_view bytes) const;
  // Every regular file below the board, by relative path, with its bytes.
  std::map<std::string, std::string> files() const;
  // The board's directory as the door sees it (symlinks resolved).
  std::string realDir() const;
};

// The fields of a DOOR.SYS. The other lines hold plausible values of a
// Linux BBS (line 36 the alias "Quill", which the door takes only for
// --name alias).
struct DoorSysFields {
  std::string port = "COM1:";
  std::string speed = "38400";
  std::string node = "1";
  std::string name = "Ann Lee";
  std::string minutes = "60";  // line 19; line 18 holds the same time in seconds
  int lines = 52;              // 52, 31, or fewer for a file that is too short
  std::string lineEnd = "\n";
  bool lastLineEnded = true;
};
std::string doorSys(const DoorSysFields& fields);

// The fields of a DOOR32.SYS (line 7 the alias "Quill").
struct Door32SysFields {
  std::string commType = "2";
  std::string handle = "3";
  std::string speed = "38400";
  std::string name = "Ann Lee";
  std::string minutes = "60";
  std::string node = "1";
  int lines = 11;
  std::string lineEnd = "\n";
  bool lastLineEnded = true;
};
std::string door32Sys(const Door32SysFields& fields);

// How the host hands the caller to the door.
enum class Carrier {
  // forkpty as Synchronet and ENiGMA do: a pty in cooked mode (ICANON, ECHO,
  // ISIG, IEXTEN, ICRNL, IXON, OPOST ONLCR, Ctrl-C the interrupt key) at
  // 80x24 is the door's controlling terminal and its standard input, output
  // and error; the test is the caller on the master.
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

struct HostOptions {
  Carrier carrier = Carrier::StdioPty;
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
  // YARNSPIN_COM1 and YARNSPIN_COM2 are removed unless set here.
  std::map<std::string, std::optional<std::string>> environment = {};
  // The program the host starts, with `arguments` as its arguments, in place
  // of the door: a wrapper script, or /bin/sh for a host that runs its
  // command through `sh -c`. Empty: the door itself. Not with Shell.
  std::string program = {};
  // The directory the host starts it in; empty for the board's.
  std::string workDir = {};
  // StdioPty, Shell and Connect: the pty's size, and whether the host hands it over
  // raw (cfmakeraw) rather than cooked.
  unsigned short rows = 24;
  unsigned short columns = 80;
  bool rawPty = false;
};

// One line of the door's log: "YYYY-MM-DD HH:MM:SS node N: TEXT".
struct LogLine {
  std::string time;  // "YYYY-MM-DD HH:MM:SS"
  int node = -1;
  std::string text;
};

// Reads log lines, each ended by a line feed; fails the test for a line not
// in the log's form (and leaves it out).
std::vector<LogLine> parseLog(std::string_view bytes);
// The lines of the log file at `path`; none when the file does not exist.
std::vector<LogLine> readLog(const std::string& path);
// The seconds since the epoch of a log line's local time, for a door run
// with TZ set to a fixed offset of `utcOffsetSeconds` east of UTC.
std::time_t logLineEpoch(const LogLine& line, long utcOffsetSeconds);

// The built door in host mode, in a board's directory, with the caller carried
// as `options.carrier` says. Every descriptor of the test but the carrier's
// is closed in the door.
class HostDoorRun {
 public:
  HostDoorRun(const HostBoard& board, HostOptions options);
  HostDoorRun(const HostDoorRun&) = delete;
  HostDoorRun& operator=(const HostDoorRun&) = delete;
  ~HostDoorRun();  // kills the door if it still runs

  // Sends bytes to the door as the caller's side does.
  void send(std::string_view bytes);

  // The bytes received since the last read up to and including the first
  // `marker`; fails the test (and returns what came) when the marker does not
  // arrive within `timeout`, or once the stream has closed or the door has
  // gone without it.
  std::string readUntil(std::string_view marker, std::chrono::milliseconds timeout = 10s);
  // Whatever arrives (after what is already unread) within `window`.
  std::string readFor(std::chrono::milliseconds window);
  // Everything still unread plus all that comes until the door closes the
  // stream or is gone, or `timeout` passes. Lets go of the test's own hold on
  // the door's side of a pty first.
  std::string readToEnd(std::chrono::milliseconds timeout = 10s);

  // Waits for the door to exit; its exit status, or -1 (test failed) when it
  // did not exit in time or died of a signal.
  int waitExit(std::chrono::milliseconds timeout = 10s);
  bool running();
  void signal(int signo);
  pid_t pid() const { return pid_; }

  // The caller hangs up: closes the test's ends of the caller's stream (the
  // pty's master and the test's hold on its slave, the pipes, the socket).
  void hangUp();

  // What the door wrote outside the caller's stream: standard error for
  // Pipes and the sockets, the unread pty for Connect; empty for the others.
  std::string strayOutput();

  // StdioPty, Shell and Connect: the terminal mode of the door's pty as it
  // is now, and as it was before the door started. Nothing for the others.
  std::optional<termios> terminalMode() const;
  const std::optional<termios>& initialTerminalMode() const { return initialMode_; }

  // The door's log: yarnspin.log in the board, or the file `name` there.
  std::vector<LogLine> logLines(std::string_view name = "yarnspin.log") const;

 private:
  bool connectCaller(std::chrono::steady_clock::time_point deadline);
  bool pump(std::chrono::steady_clock::time_point deadline);
  bool doorGone();
  void releaseHold();

  Carrier carrier_;
  std::string boardDir_;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int callerIn_ = -1;   // the test reads the door's bytes here
  int callerOut_ = -1;  // and writes the caller's here
  int master_ = -1;     // pty carriers
  int slave_ = -1;      // the test's hold on the pty's door side
  int listener_ = -1;   // Connect, until the door connects
  int stderr_ = -1;     // a memfd holding the door's standard error
  std::string strayPty_;
  std::string unread_;
  bool streamClosed_ = false;
  std::optional<int> status_;
  std::optional<termios> initialMode_;
};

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

// Reads the first screen of a run, the main menu for "Test Story" in host
// mode's form; true when it came as it should. A telnet caller first gets
// the offers, and the title screen may come in NVT form (a NUL after each
// CR) until the client has agreed to binary; the offers are left for the
// caller to answer.
bool expectTitle(HostDoorRun& door, bool telnet);

// The termios flags and control characters, spelled out for comparisons.
std::string describeMode(const termios& mode);

}  // namespace yarnspin::testing
