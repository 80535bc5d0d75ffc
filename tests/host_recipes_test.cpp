// SPDX-License-Identifier: MIT
// The README's host recipes, each started the way its host starts a door and
// fed what that host feeds it: the recipe's command line must give a clean
// session (the title screen, a story line read and a typed line stored byte
// for byte, nothing stray) that the host's own hang-up ends in order.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

constexpr char kIac = '\xff';
constexpr char kWill = '\xfb', kDo = '\xfd', kDont = '\xfe';
constexpr char kSb = '\xfa', kSe = '\xf0';
constexpr char kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kBinary = 0;

std::string command(char verb, char option) {
  return {kIac, verb, option};
}

// A window-size report for 100 columns and 30 rows, as a client sends it
// when its window is resized.
const std::string kNawsReport = {kIac, kSb, kNaws, 0, 100, 0, 30, kIac, kSe};

const std::string kConnectionClosed = "Caller hung up (connection closed).";
const std::string kHangUpSignal = "Caller hung up (hang-up signal).";
const std::string kTerminateSignal = "Stopped by the host (terminate signal).";

// How the host tells the door that its caller has gone.
enum class HostHangUp {
  ClosePty,      // the host closes the pty's master; the kernel sends SIGHUP
  HangUpSignal,  // SIGHUP, the pty left open
  // Maximus NG: SIGTERM to the `sh -c` it forked (SIGKILL 250 ms later,
  // which the door must not wait for), then the pty closed.
  ShellTerminated,
  CloseStream,      // end of file on the socket
  SignalThenClose,  // SIGHUP, then end of file on the socket
};

// `bytes` with its line `number` (from 1) of those ended by `end` replaced.
std::string withLine(std::string bytes, int number, std::string_view text, std::string_view end) {
  std::size_t from = 0;
  for (int n = 1; n < number; ++n) from = bytes.find(end, from) + end.size();
  bytes.replace(from, bytes.find(end, from) - from, text);
  return bytes;
}

struct Recipe {
  const char* name;
  Carrier carrier;
  int doorFd = 3;             // the socket carriers' descriptor
  std::string dropFile = {};  // relative to the board, which is the door's directory
  std::string dropBytes = {};
  // The wrapper script the recipe puts in the door's directory as start.sh,
  // or none; "{board}" is the door's directory, "{door}" the door.
  std::string script = {};
  // What the host runs (the door when empty) and with which arguments:
  // "{board}" and "{door}" as above, "{script}" the wrapper script, "{drop}"
  // the drop file's full path, "{port}" the port the host listens on.
  std::string program = {};
  std::vector<std::string> arguments = {};
  std::string workDir = {};  // relative to the board: where the host starts it
  bool rawPty = false;
  unsigned short rows = 24, columns = 80;
  // A socket of the host's that the door inherits as this descriptor and
  // must leave alone; -1 for none.
  int inheritedFd = -1;
  bool telnet = false;       // the door is the telnet end: offers, 255 doubled both ways
  std::string answers = {};  // what the caller's client sends once the title has come
  std::string replies = {};  // the door's replies to them
  std::string keys = {};     // a line as the host hands it to the door, Enter included
  std::string typed = {};    // the same line as the caller typed it: echoed and stored
  std::string enter = {};    // the caller's Enter at a pause, as it reaches the door
  std::string signedAs = {};
  int node;
  HostHangUp hangUp;
  std::vector<std::string> said = {};  // the log lines the hang-up may give
  friend void PrintTo(const Recipe& r, std::ostream* os) { *os << r.name; }
};

// The Maximus NG caller's telnet client, relayed verbatim: its answers to
// maxtel's WILL ECHO, WILL SGA and DO TTYPE that come after the door has
// started, and to the door's binary offers.
const std::string kMaxtelClientAnswers = command(kDo, kEcho) + command(kDo, kSga) +
                                         command(kWill, kTtype) + command(kDo, kBinary) +
                                         command(kWill, kBinary);
// The door turns down the terminal type; everything else was its own offer.
const std::string kMaxtelClientReplies = command(kDont, kTtype);

std::vector<Recipe> recipes() {
  return {
      // Maximus NG, xtern_run: `sh -c` in Maximus's base directory runs the
      // menu's command with %# (the node's temp directory, no trailing
      // slash). The pty is cooked with rows and columns 0; the relay copies
      // the caller's raw telnet verbatim both ways (255 not escaped, window
      // size reports included). Door.Sys has LF line ends, `COM<fd>:` on
      // line 1 and a binary password hash on line 14; Maximus's login has
      // dropped capital A-D from the name. At hang-up: SIGTERM to the shell
      // it forked, SIGKILL 250 ms later.
      {.name = "MaximusXternRun",
       .carrier = Carrier::StdioPty,
       .dropFile = "maximus/run/tmp/node01/Door.Sys",
       .dropBytes = withLine(doorSys({.port = "COM12:", .name = "Nn Ble"}), 14,
                             "\x8f\x1d\xe4\0\xb7\xff\x02"s, "\n"),
       .script = "#!/bin/sh\n"
                 "# Maximus runs this as: start.sh NODE_TEMP_DIR\n"
                 "cd {board} && exec {door} --stdio --telnet \"$1\"/Door.Sys\n",
       .program = "/bin/sh",
       .arguments = {"-c", "{script} {board}/maximus/run/tmp/node01"},
       .workDir = "maximus",
       .rows = 0,
       .columns = 0,
       .telnet = true,
       .answers = kMaxtelClientAnswers,
       .replies = kMaxtelClientReplies,
       .keys = "my \xff\xff li" + kNawsReport + "ne\r\0"s,
       .typed = "my \xff line",
       .enter = "\r\0"s,
       .signedAs = "Nn Ble",
       .node = 1,
       .hangUp = HostHangUp::ShellTerminated,
       .said = {kTerminateSignal, kHangUpSignal}},
      // Maximus NG, xtern_door32: no pty; door32.sys (LF, `2`, the socket,
      // 57600, the node on line 11) names a Unix socket to maxtel's bridge
      // carrying the raw telnet stream; about 15 of Maximus's descriptors
      // leak, so the socket's number is high. At hang-up the bridge closes.
      {.name = "MaximusXternDoor32",
       .carrier = Carrier::UnixSocket,
       .doorFd = 18,
       .dropFile = "maximus/run/tmp/node02/door32.sys",
       .dropBytes = door32Sys(
           {.commType = "2", .handle = "18", .speed = "57600", .name = "Nn Ble", .node = "2"}),
       .script = "#!/bin/sh\n"
                 "# Maximus runs this as: start32.sh NODE_TEMP_DIR\n"
                 "cd {board} && exec {door} --telnet \"$1\"/door32.sys\n",
       .program = "/bin/sh",
       .arguments = {"-c", "{script} {board}/maximus/run/tmp/node02"},
       .workDir = "maximus",
       .telnet = true,
       .answers = kMaxtelClientAnswers,
       .replies = kMaxtelClientReplies,
       .keys = "my \xff\xff li" + kNawsReport + "ne\r\0"s,
       .typed = "my \xff line",
       .enter = "\r\0"s,
       .signedAs = "Nn Ble",
       .node = 2,
       .hangUp = HostHangUp::CloseStream,
       .said = {kConnectionClosed}},
      // Magicka, Stdio = true: Command, a bare path, run by execvp with the
      // node and the socket as arguments, in Magicka's directory. A cooked
      // pty at 80x24; Magicka decodes telnet (commands stripped, IAC IAC made
      // 255, LF and NUL from the caller dropped) and doubles 255 on output
      // itself. door32.sys is lower case with CR LF and names the caller's
      // socket, which the door inherits as descriptor 4 as well. At hang-up
      // Magicka closes the pty's master and exits.
      {.name = "MagickaStdio",
       .carrier = Carrier::StdioPty,
       .dropFile = "magicka/node3/door32.sys",
       .dropBytes = door32Sys(
           {.commType = "2", .handle = "4", .speed = "38400", .node = "3", .lineEnd = "\r\n"}),
       .script = "#!/bin/sh\n"
                 "# Magicka runs this as: start-stdio.sh NODE SOCKET\n"
                 "cd {board} && exec {door} --stdio {board}/magicka/node\"$1\"/door32.sys\n",
       .program = "{script}",
       .arguments = {"3", "4"},
       .workDir = "magicka",
       .inheritedFd = 4,
       .keys = "my \xff line\r",
       .typed = "my \xff line",
       .enter = "\r",
       .signedAs = "Ann Lee",
       .node = 3,
       .hangUp = HostHangUp::ClosePty,
       .said = {kHangUpSignal, kConnectionClosed}},
      // Envy: the door's script on a raw pty with the node as $1, in Envy's
      // run directory; door32.sys (comm type 0) in tmp/<node>/. The door
      // inherits Envy's descriptors, the caller's raw socket among them. At
      // hang-up Envy closes the pty: the kernel sends SIGHUP to the door, the
      // pty's controlling process, but wakes the door's reads (which then
      // fail) before it does, so either may end the run.
      {.name = "Envy",
       .carrier = Carrier::StdioPty,
       .dropFile = "envy/tmp/4/door32.sys",
       .dropBytes = door32Sys({.commType = "0", .handle = "0", .node = "4"}),
       .script = "#!/bin/sh\n"
                 "# Envy runs this as: start.sh NODE\n"
                 "cd {board} && exec {door} {board}/envy/tmp/\"$1\"/door32.sys\n",
       .program = "{script}",
       .arguments = {"4"},
       .workDir = "envy",
       .rawPty = true,
       .inheritedFd = 6,
       .keys = "Envy line\r",
       .typed = "Envy line",
       .enter = "\r",
       .signedAs = "Ann Lee",
       .node = 4,
       .hangUp = HostHangUp::ClosePty,
       .said = {kHangUpSignal, kConnectionClosed}},
      // ENiGMA½, io: socket: the door connects to {srvPort} (plain bytes; CR
      // LF not folded; a typed 255 is lost and a lone high byte loses its
      // top bit, so a caller's line is ASCII here) and starts in `cwd`.
      // door32.sys is lower case with CR LF: `2`, `-1`, 115200. The pty
      // exists but nothing reads it. At hang-up: SIGHUP, then end of file.
      {.name = "EnigmaSocket",
       .carrier = Carrier::Connect,
       .dropFile = "drop/node5/door32.sys",
       .dropBytes = door32Sys(
           {.commType = "2", .handle = "-1", .speed = "115200", .node = "5", .lineEnd = "\r\n"}),
       .arguments = {"--connect", "127.0.0.1:{port}", "{drop}"},
       .keys = "Enigma line\r\n",
       .typed = "Enigma line",
       .enter = "\r\n",
       .signedAs = "Ann Lee",
       .node = 5,
       .hangUp = HostHangUp::SignalThenClose,
       .said = {kHangUpSignal, kConnectionClosed}},
      // Synchronet, Socket I/O, DOOR32.SYS with "Use Real Names" off: line 6
      // is the real name all the same, line 7 the alias. The command is run
      // by execvp in the start-up directory; the door inherits one end of a
      // loopback TCP pair; Synchronet decodes telnet (IAC IAC made 255, CR
      // LF folded) and escapes 255 on output. At hang-up: end of file.
      {.name = "SynchronetSocketAlias",
       .carrier = Carrier::TcpSocket,
       .doorFd = 7,
       .dropFile = "node6/temp/DOOR32.SYS",
       .dropBytes = door32Sys({.commType = "2", .handle = "7", .node = "6"}),
       .arguments = {"--name", "alias", "{drop}"},
       .keys = "my \xff line\r",
       .typed = "my \xff line",
       .enter = "\r",
       .signedAs = "Quill",
       .node = 6,
       .hangUp = HostHangUp::CloseStream,
       .said = {kConnectionClosed}},
      // Synchronet, Standard I/O, the same DOOR32.SYS with `0`, `-1`: a
      // cooked pty at the caller's size. At hang-up: SIGHUP.
      {.name = "SynchronetStdioAlias",
       .carrier = Carrier::StdioPty,
       .dropFile = "node7/temp/DOOR32.SYS",
       .dropBytes = door32Sys({.commType = "0", .handle = "-1", .node = "7"}),
       .arguments = {"--name", "alias", "{drop}"},
       .keys = "my \xff line\r",
       .typed = "my \xff line",
       .enter = "\r",
       .signedAs = "Quill",
       .node = 7,
       .hangUp = HostHangUp::HangUpSignal,
       .said = {kHangUpSignal}},
      // WWIV 5, a chain in Exec Mode STDIO: its command line run through
      // `/bin/bash -c` in the BBS directory, %R the DOOR.SYS of the call
      // (`COM1` without its colon, LF line ends, the minutes left on line
      // 19). WWIV relays the caller's keys and the door's bytes itself and
      // doubles no 255. At hang-up: SIGHUP.
      {.name = "WwivStdio",
       .carrier = Carrier::StdioPty,
       .dropFile = "wwiv/temp8/DOOR.SYS",
       .dropBytes = doorSys({.port = "COM1", .node = "8", .minutes = "253"}),
       .program = "/bin/bash",
       .arguments = {"-c", "cd {board} && exec {door} --stdio {drop}"},
       .workDir = "wwiv",
       .keys = "WWIV line\r",
       .typed = "WWIV line",
       .enter = "\r",
       .signedAs = "Ann Lee",
       .node = 8,
       .hangUp = HostHangUp::HangUpSignal,
       .said = {kHangUpSignal}},
      // WWIV 5, Exec Mode Normal: the caller's raw telnet socket inherited
      // as %H (here 9), %E the DOOR32.SYS, which says comm type 0 with the
      // socket on line 2, and the time left on line 9 in seconds. At
      // hang-up: end of file.
      {.name = "WwivNormal",
       .carrier = Carrier::TcpSocket,
       .doorFd = 9,
       .dropFile = "wwiv/temp9/DOOR32.SYS",
       .dropBytes = door32Sys({.commType = "0", .handle = "9", .minutes = "15180", .node = "9"}),
       .program = "/bin/bash",
       .arguments = {"-c", "cd {board} && exec {door} --fd 9 --telnet {drop}"},
       .workDir = "wwiv",
       .telnet = true,
       .answers = kAcceptOffers,
       .keys = "my \xff\xff line\r\0"s,
       .typed = "my \xff line",
       .enter = "\r\0"s,
       .signedAs = "Ann Lee",
       .node = 9,
       .hangUp = HostHangUp::CloseStream,
       .said = {kConnectionClosed}},
  };
}

std::string replaceAll(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// Lays out the host's files in the board and says how the host starts the
// door.
DoorOptions hostFor(const HostBoard& board, const Recipe& r) {
  board.writeNested(r.dropFile, r.dropBytes);
  fs::create_directories(board.path(r.workDir));
  const std::string script = board.path("start.sh");
  auto expand = [&](std::string word) {
    word = replaceAll(word, "{script}", script);
    word = replaceAll(word, "{drop}", board.path(r.dropFile));
    word = replaceAll(word, "{door}", YARNSPIN_DOOR_PATH);
    return replaceAll(word, "{board}", board.dir());
  };
  if (!r.script.empty()) {
    board.write("start.sh", expand(r.script));
    fs::permissions(script, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
  DoorOptions options{.carrier = r.carrier, .telnet = r.telnet, .doorFd = r.doorFd};
  for (const std::string& argument : r.arguments) options.arguments.push_back(expand(argument));
  options.program = expand(r.program);
  options.workDir = board.path(r.workDir);
  options.rows = r.rows;
  options.columns = r.columns;
  options.rawPty = r.rawPty;
  return options;
}

// The host's end of a socket that it lets the door inherit, and the door's end.
struct InheritedSocket {
  int host = -1, door = -1;
  InheritedSocket() {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      ADD_FAILURE() << "socketpair failed";
      return;
    }
    host = ends[0];
    door = ends[1];
  }
  ~InheritedSocket() {
    if (host >= 0) ::close(host);
  }
  // What the door wrote to it, up to its end or up to what there is now.
  std::string written() const {
    std::string bytes;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(host, buffer, sizeof buffer, MSG_DONTWAIT)) > 0;)
      bytes.append(buffer, static_cast<std::size_t>(n));
    return bytes;
  }
};

// The process running the door: `top` itself, or the child of a shell that
// forks its last command instead of running it in its own place (dash does,
// bash does not). -1 when there is none.
pid_t doorProcess(pid_t top) {
  const fs::path door = fs::canonical(YARNSPIN_DOOR_PATH);
  for (pid_t pid = top; pid > 0;) {
    const std::string proc = "/proc/" + std::to_string(pid);
    std::error_code error;
    if (fs::read_symlink(proc + "/exe", error) == door) return pid;
    std::ifstream children(proc + "/task/" + std::to_string(pid) + "/children");
    pid = -1;
    children >> pid;
  }
  return -1;
}

// While it lives, the test adopts the orphans of its children, so that a
// door whose shell has died can still be waited for.
struct AdoptOrphans {
  AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// True once process `pid` has ended (whoever's child it is), false when it
// still runs after `timeout`.
bool awaitEnd(pid_t pid, std::chrono::milliseconds timeout = 10s) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd ended = {fd, POLLIN, 0};
  bool done = ::poll(&ended, 1, static_cast<int>(timeout.count())) == 1;
  ::close(fd);
  return done;
}

// Waits for process `pid`, a child or an adopted orphan; its exit status,
// or -1 (test failed) when it did not exit in time or died of a signal.
int waitForExit(pid_t pid) {
  int status = 0;
  if (!awaitEnd(pid) || waitpid(pid, &status, WNOHANG) != pid) {
    ADD_FAILURE() << "process " << pid << " did not exit in time, or is not the test's";
    return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  ADD_FAILURE() << "process " << pid << " died of signal " << WTERMSIG(status);
  return -1;
}

// The door's bytes as the host gets them.
std::string wire(const Recipe& r, std::string_view door) {
  std::string bytes = hostScreen(door);
  return r.telnet ? telnetEscaped(bytes) : bytes;
}

class HostRecipeTest : public ::testing::TestWithParam<Recipe> {};

TEST_P(HostRecipeTest, GivesACleanSessionThatTheHostsHangUpEnds) {
  const Recipe& r = GetParam();
  if (r.hangUp == HostHangUp::ShellTerminated) {
    YARNSPIN_SKIP_UNDER_QEMU("the door below the host's shell is found by its program, which is qemu");
  }
  HostBoard board;
  board.write("story.dat", storyRecord("Bo", "high \xff"));
  DoorOptions options = hostFor(board, r);
  options.environment = {{"TZ", "UTC0"}};
  std::optional<InheritedSocket> inherited;
  if (r.inheritedFd >= 0) {
    inherited.emplace();
    options.handedFd = inherited->door;
    options.doorFd = r.inheritedFd;
  }
  AdoptOrphans adopter;
  DoorRun door(board, options);

  ASSERT_TRUE(expectTitle(door));
  door.send(r.answers + "A");
  EXPECT_EQ(printable(door.readUntil(wire(r, kPause))),
            printable(r.replies + wire(r, "A\n\r\f\rhigh \xff\n\r" + kPause)));
  door.send(r.enter);
  EXPECT_EQ(printable(door.readUntil(wire(r, kChoicePrompt))),
            printable(wire(r, mainMenuScreen("Test Story"))));
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(wire(r, kRuler))), printable(wire(r, kEntryStart)));
  door.send(r.keys);
  EXPECT_EQ(printable(door.readUntil(wire(r, kRuler))),
            printable(wire(r, r.typed + "\r" + kLineScreen)));

  int status = -1;
  switch (r.hangUp) {
    case HostHangUp::ClosePty:
    case HostHangUp::CloseStream:
      door.hangUp();
      break;
    case HostHangUp::HangUpSignal:
      door.signal(SIGHUP);
      break;
    case HostHangUp::ShellTerminated: {
      // A shell that runs the script in its own place, and the script's
      // exec, make the door the process signalled. A shell that forks the
      // script dies of the signal, and its end hangs up its session, the
      // door among it. Maximus closes the pty afterwards.
      pid_t doorPid = doorProcess(door.pid());
      ASSERT_GT(doorPid, 0) << "no door below the process Maximus started";
      if (doorPid == door.pid()) {
        door.signal(SIGTERM);
        status = door.waitExit();
      } else {
        // The shell is signalled once the door below it waits for the caller.
        ASSERT_TRUE(awaitDoorWaiting(doorPid, Wait::OnTheLine, 10s))
            << "the door never waited; its thread: " << doorThreadCall(doorPid);
        ::kill(door.pid(), SIGTERM);
        // The shell is gone first; the door is the test's orphan from then on.
        EXPECT_TRUE(awaitEnd(door.pid()));
        status = waitForExit(doorPid);
      }
      break;
    }
    case HostHangUp::SignalThenClose:
      door.signal(SIGHUP);
      door.hangUp();
      break;
  }
  if (r.hangUp != HostHangUp::ShellTerminated) status = door.waitExit();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(printable(board.read("story.dat")),
            printable(storyRecord("Bo", "high \xff") + storyRecord(r.signedAs, r.typed)));
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(std::find(r.said.begin(), r.said.end(), log[0].text), r.said.end()) << log[0].text;
  EXPECT_EQ(log[0].node, r.node);
  EXPECT_EQ(printable(door.console()), "");
  if (inherited) {
    EXPECT_EQ(printable(inherited->written()), "");
  }
  if (r.carrier == Carrier::StdioPty && r.hangUp != HostHangUp::ClosePty) {
    ASSERT_TRUE(door.terminalMode() && door.initialTerminalMode());
    EXPECT_EQ(describeMode(*door.terminalMode()), describeMode(*door.initialTerminalMode()));
  }
}

INSTANTIATE_TEST_SUITE_P(Recipes, HostRecipeTest, ::testing::ValuesIn(recipes()),
                         [](const ::testing::TestParamInfo<Recipe>& p) {
                           return std::string(p.param.name);
                         });

// Sends the door itself SIGTERM, below whatever shell started it, and waits
// for the end of the process the host started; its exit status.
int stopDoor(DoorRun& door) {
  pid_t doorPid = doorProcess(door.pid());
  if (doorPid <= 0) {
    ADD_FAILURE() << "no door below the process the host started";
    return -1;
  }
  signalWhenWaiting(doorPid, SIGTERM);
  return door.waitExit();
}

struct WrongRecipe {
  const char* name;
  const char* recipe;        // the right recipe's name
  std::string right, wrong;  // what the wrong recipe's script has instead
  std::string stored;        // the typed line as the wrong recipe stores it
  friend void PrintTo(const WrongRecipe& w, std::ostream* os) { *os << w.name; }
};

class WrongRecipeTest : public ::testing::TestWithParam<WrongRecipe> {};

// The hosts above are played closely enough that a recipe's one option
// matters: with it changed, the recipe's own line is stored wrong.
TEST_P(WrongRecipeTest, StoresTheTypedLineWrong) {
  YARNSPIN_SKIP_UNDER_QEMU("the door is stopped by finding its program, which is qemu");
  const WrongRecipe& w = GetParam();
  std::vector<Recipe> all = recipes();
  Recipe r = *std::find_if(all.begin(), all.end(),
                           [&](const Recipe& c) { return c.name == std::string_view(w.recipe); });
  ASSERT_NE(r.script.find(w.right), std::string::npos);
  r.script.replace(r.script.find(w.right), w.right.size(), w.wrong);
  HostBoard board;
  DoorOptions options = hostFor(board, r);
  InheritedSocket inherited;
  if (r.inheritedFd >= 0) {
    options.handedFd = inherited.door;
    options.doorFd = r.inheritedFd;
  }
  DoorRun door(board, options);
  door.readUntil(kChoicePrompt);
  door.send("B");
  door.readUntil(kRuler);
  door.send(r.keys);
  door.readUntil(kRuler);
  EXPECT_EQ(stopDoor(door), 0);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyRecord(r.signedAs, w.stored)));
}

INSTANTIATE_TEST_SUITE_P(
    Recipes, WrongRecipeTest,
    ::testing::Values(
        // Maximus NG's relay passes the caller's telnet: without --telnet
        // the window-size report and the escaped 255 are stored as bytes.
        WrongRecipe{"MaximusXternRunWithoutTelnet", "MaximusXternRun", "--stdio --telnet",
                    "--stdio", "my \xff\xff li" + kNawsReport + "ne"},
        // Magicka has decoded telnet already: with --telnet the door takes
        // the caller's 255 for a command, which swallows the space after it.
        WrongRecipe{"MagickaStdioWithTelnet", "MagickaStdio", "--stdio", "--stdio --telnet",
                    "my line"}),
    [](const ::testing::TestParamInfo<WrongRecipe>& p) { return std::string(p.param.name); });

// The time limit of WWIV's STDIO recipe is DOOR.SYS line 19 (WWIV writes the
// right minutes there): a caller with none left gets at most the title
// screen and the line that the time is up, and the run ends in order.
TEST(WwivRecipe, TakesTheMinutesLeftFromLine19) {
  std::vector<Recipe> all = recipes();
  Recipe r = *std::find_if(all.begin(), all.end(),
                           [](const Recipe& c) { return c.name == std::string_view("WwivStdio"); });
  r.dropBytes = doorSys({.port = "COM1", .node = "8", .minutes = "0"});
  HostBoard board;
  DoorRun door(board, hostFor(board, r));
  door.readUntil("Your time for this call is up.\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "The caller's time for this call is up.");
  EXPECT_EQ(log[0].node, 8);
}

}  // namespace
}  // namespace yarnspin::testing
