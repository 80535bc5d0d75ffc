// SPDX-License-Identifier: MIT
// The door under today's Linux BBS software: each host as it starts a native
// door, over the same visit and the same hang-up.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;

// What the door says when it ends a run that the caller or the host cut short.
const std::string kConnectionClosed = "Caller hung up (connection closed).";
const std::string kHangUpSignal = "Caller hung up (hang-up signal).";
const std::string kTerminateSignal = "Stopped by the host (terminate signal).";
const std::string kBreak = "*Break*";

enum class HangUp {
  CloseStream,      // the host closes the caller's socket or pipes
  ClosePty,         // the pty's master goes: the kernel's hang-up (SIGHUP and EIO)
  HangUpSignal,     // SIGHUP with the pty still there (Synchronet, ENiGMA)
  TerminateSignal,  // SIGTERM, a host's next step
  HostBreak,        // SIGINT, the host's Ctrl+Break
};

struct HostCase {
  const char* name;
  Carrier carrier;
  int doorFd = 3;        // the socket carriers' descriptor
  std::string dropFile;  // path in the board
  std::string dropBytes;
  std::vector<std::string> arguments;  // "{drop}" is the drop file's full path
  int node;
  bool telnet = false;  // the door speaks telnet to a raw client
  std::string enter;    // what the caller's Enter key sends
  std::vector<HangUp> hangUps;
  friend void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }
};

std::vector<HostCase> hosts() {
  return {
      {.name = "SynchronetStdio",
       .carrier = Carrier::StdioPty,
       .dropFile = "node1/temp/DOOR.SYS",
       .dropBytes = doorSys({.port = "COM1:", .speed = "38400", .node = "1"}),
       .arguments = {"--stdio", "{drop}"},
       .node = 1,
       .enter = "\r",
       .hangUps = {HangUp::HangUpSignal, HangUp::TerminateSignal, HangUp::HostBreak}},
      {.name = "SynchronetSocket",
       .carrier = Carrier::TcpSocket,
       .doorFd = 5,
       .dropFile = "node2/temp/DOOR32.SYS",
       .dropBytes = door32Sys({.commType = "2", .handle = "5", .speed = "38400", .node = "2"}),
       .arguments = {"{drop}"},
       .node = 2,
       .enter = "\r",
       .hangUps = {HangUp::CloseStream}},
      {.name = "EnigmaStdio",
       .carrier = Carrier::StdioPty,
       .dropFile = "drop/node3/DOOR.SYS",
       .dropBytes = doorSys({.port = "COM0:", .speed = "57600", .node = "3", .lineEnd = "\r\n"}),
       .arguments = {"{drop}"},
       .node = 3,
       .enter = "\r\n",
       .hangUps = {HangUp::HangUpSignal}},
      {.name = "EnigmaConnect",
       .carrier = Carrier::Connect,
       .dropFile = "drop/node4/DOOR32.SYS",
       .dropBytes = door32Sys(
           {.commType = "2", .handle = "-1", .speed = "115200", .node = "4", .lineEnd = "\r\n"}),
       .arguments = {"--connect", "127.0.0.1:{port}", "{drop}"},
       .node = 4,
       .enter = "\r\n",
       .hangUps = {HangUp::CloseStream}},
      {.name = "MysticDoorSys",
       .carrier = Carrier::Shell,
       .dropFile = "temp5/DOOR.SYS",
       .dropBytes = doorSys({.port = "COM1:", .speed = "38400", .node = "5"}),
       .arguments = {"-s", "{drop}"},
       .node = 5,
       .enter = "\r",
       .hangUps = {HangUp::ClosePty}},
      {.name = "MysticDoor32Sys",
       .carrier = Carrier::Shell,
       .dropFile = "temp6/door32.sys",
       .dropBytes = door32Sys({.commType = "2", .handle = "0", .speed = "38400", .node = "6"}),
       .arguments = {"{drop}"},
       .node = 6,
       .enter = "\r",
       .hangUps = {HangUp::ClosePty, HangUp::HangUpSignal}},
      // Maximus NG's xtern_door32: the caller's own telnet client on the socket.
      {.name = "TelnetCaller",
       .carrier = Carrier::UnixSocket,
       .doorFd = 3,
       .dropFile = "node7/door32.sys",
       .dropBytes = door32Sys({.commType = "2", .handle = "3", .speed = "38400", .node = "7"}),
       .arguments = {"--telnet", "{drop}"},
       .node = 7,
       .telnet = true,
       .enter = "\r\0"s,
       .hangUps = {HangUp::CloseStream}},
      // An AF_UNIX socket on descriptor 3, named on the command line (in the
      // --name=VALUE form) while DOOR.SYS says COM1:; a relative drop file.
      {.name = "SocketOnFdThree",
       .carrier = Carrier::UnixSocket,
       .doorFd = 3,
       .dropFile = "node8/DOOR.SYS",
       .dropBytes = doorSys({.port = "COM1:", .speed = "38400", .node = "8", .lineEnd = "\r\n"}),
       .arguments = {"--fd=3", "node8/DOOR.SYS"},
       .node = 8,
       .enter = "\r",
       .hangUps = {HangUp::CloseStream}},
      // Plain pipes on standard input and output; DOOR32.SYS of a local session.
      {.name = "PlainPipes",
       .carrier = Carrier::Pipes,
       .dropFile = "node9/door32.sys",
       .dropBytes = door32Sys({.commType = "0", .handle = "-1", .speed = "38400", .node = "9"}),
       .arguments = {"{drop}"},
       .node = 9,
       .enter = "\r\n",
       .hangUps = {HangUp::CloseStream}},
  };
}

DoorOptions optionsFor(const HostBoard& board, const HostCase& host,
                       std::map<std::string, std::optional<std::string>> environment = {}) {
  board.writeNested(host.dropFile, host.dropBytes);
  DoorOptions options{.carrier = host.carrier,
                      .telnet = host.telnet,
                      .doorFd = host.doorFd,
                      .environment = std::move(environment)};
  for (const std::string& argument : host.arguments)
    options.arguments.push_back(argument == "{drop}" ? board.path(host.dropFile) : argument);
  return options;
}

// The door's pty in raw mode: nothing of the cooked mode's processing left.
void expectRawMode(const DoorRun& door) {
  std::optional<termios> mode = door.terminalMode();
  ASSERT_TRUE(mode);
  EXPECT_EQ(mode->c_lflag & (ECHO | ICANON | ISIG), 0u) << describeMode(*mode);
  EXPECT_EQ(mode->c_iflag & (ICRNL | INLCR | IGNCR | IXON | ISTRIP), 0u) << describeMode(*mode);
  EXPECT_EQ(mode->c_oflag & OPOST, 0u) << describeMode(*mode);
}

void expectModeRestored(const DoorRun& door) {
  std::optional<termios> mode = door.terminalMode();
  ASSERT_TRUE(mode && door.initialTerminalMode());
  EXPECT_EQ(describeMode(*mode), describeMode(*door.initialTerminalMode()));
}

struct Record {
  std::string name;
  std::string text;
  std::string listed;  // the text as the listing shows it: its control bytes as '^'
};

std::string storyOf(const std::vector<Record>& records) {
  std::string bytes;
  for (const Record& r : records) bytes += storyRecord(r.name, r.text);
  return bytes;
}

// The sysop listing of `records` from its clear to its last pause: eight
// records to a page, a pause after each page, and one at the end.
std::string listingOf(const std::vector<Record>& records) {
  std::string bytes = "\f\r";
  for (std::size_t i = 1; i <= records.size(); ++i) {
    bytes += shownRecord(records[i - 1].name, records[i - 1].listed);
    if (i % 8 == 0) {
      bytes += kPause;
      if (i == records.size()) bytes += kPause;
      bytes += "\f\r";
    }
  }
  if (records.size() % 8 != 0) bytes += kPause;
  return bytes;
}

class HostTest : public ::testing::TestWithParam<HostCase> {};

// Read a page, add lines (with the Enter of a CR LF and a CR NUL client, the
// control keys that a cooked pty would act on, a CR whose LF comes later, a
// byte 255), list with the writers' names, quit.
TEST_P(HostTest, VisitReadsAddsListsAndQuits) {
  const HostCase& host = GetParam();
  HostBoard board;
  std::vector<Record> records;
  for (int n = 1; n <= 30; ++n) {
    const std::string text = "line " + std::to_string(n) + (n == 5 ? " \xff" : "");
    records.push_back({"Writer " + std::to_string(n), text, text});
  }
  board.write("story.dat", storyOf(records));
  DoorRun door(board, optionsFor(board, host));

  ASSERT_TRUE(startVisit(door));
  if (isPty(host.carrier)) expectRawMode(door);

  // The story: a page of 23 lines, a pause, the rest, a pause, the menu.
  std::string page1 = "A\n\r\f\r", page2 = "\f\r";
  for (int n = 0; n < 23; ++n) page1 += records[n].text + "\n\r";
  for (int n = 23; n < 30; ++n) page2 += records[n].text + "\n\r";
  door.send("A");
  expectScreen(door, kPause, page1 + kPause);
  door.type(host.enter);
  expectScreen(door, kPause, page2 + kPause);
  door.type(host.enter);
  expectScreen(door, kChoicePrompt, mainMenuScreen("Test Story"));

  // The line entry. Each step: the keys typed, their echo before the next
  // line screen, the text stored and the text as the listing shows it.
  struct Step {
    std::string keys, echo, stored, listed;
  };
  const std::vector<Step> steps = {
      {"One line" + host.enter, "One line\r", "One line", "One line"},
      {"crlf line\r\n", "crlf line\r", "crlf line", "crlf line"},
      {"crnul line\r\0"s, "crnul line\r", "crnul line", "crnul line"},
      // Ctrl-C, Ctrl-D, Ctrl-S, Ctrl-Q and Ctrl-\ are bytes like any other.
      {"keys\x03\x04\x13\x11\x1c" + host.enter, "keys\x03\x04\x13\x11\x1c\r",
       "keys\x03\x04\x13\x11\x1c", "keys^^^^^"},
      {"split\r", "split\r", "split", "split"},
      {"\nhigh \xff" + host.enter, "high \xff\r", "high \xff", "high \xff"},
  };
  door.send("B");
  expectScreen(door, kRuler, kEntryStart);
  for (const Step& step : steps) {
    door.type(step.keys);
    expectScreen(door, kRuler, step.echo + kLineScreen);
    records.push_back({"Ann Lee", step.stored, step.listed});
  }
  door.send("*");
  expectScreen(door, kChoicePrompt, "*" + mainMenuScreen("Test Story"));
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyOf(records)));

  // The sysop listing, each pause answered with Enter.
  door.send("C");
  EXPECT_EQ(door.readUntil(kPasswordPrompt), "C\n\r" + kPasswordPrompt);
  door.type("secret" + host.enter);
  expectScreen(door, kChoicePrompt, sysopMenuScreen());
  door.send("A");
  std::string listing = door.wire("A\n\r" + listingOf(records));
  for (std::size_t at; (at = listing.find(kPause)) != std::string::npos;) {
    EXPECT_EQ(printable(door.readUntil(kPause)), printable(listing.substr(0, at + kPause.size())));
    listing.erase(0, at + kPause.size());
    door.type(host.enter);
  }
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable(listing + door.wire(sysopMenuScreen())));

  door.send("D");
  expectScreen(door, kChoicePrompt, "D\n\r" + mainMenuScreen("Test Story"));
  door.send("D");
  EXPECT_EQ(door.readUntil("D\n\r"), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  if (isPty(host.carrier)) expectModeRestored(door);
  EXPECT_EQ(printable(door.readToEnd()), "");
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyOf(records)));
  EXPECT_TRUE(door.logLines().empty()) << "a visit that ends well logs nothing";
  EXPECT_EQ(printable(door.console()), "");
}

// The door's time zone in these runs, 5 h 30 min east of UTC, so that the
// log's local time cannot pass for UTC.
const char* const kZone = "<+0530>-05:30";
constexpr long kZoneOffset = 5 * 3600 + 30 * 60;

const char* hangUpName(HangUp how) {
  switch (how) {
    case HangUp::CloseStream:
      return "the host closes the stream";
    case HangUp::ClosePty:
      return "the pty goes";
    case HangUp::HangUpSignal:
      return "SIGHUP";
    case HangUp::TerminateSignal:
      return "SIGTERM";
    case HangUp::HostBreak:
      return "SIGINT";
  }
  return "";
}

void hangUpDuringEntry(const HostCase& host, HangUp how) {
  SCOPED_TRACE(hangUpName(how));
  HostBoard board;
  board.write("story.dat", storyRecord("Bo", "before"));
  std::time_t from = std::time(nullptr);
  DoorRun door(board, optionsFor(board, host, {{"TZ", kZone}}));
  ASSERT_TRUE(startVisit(door));
  door.send("B");
  expectScreen(door, kRuler, kEntryStart);
  for (const char* text : {"kept one", "kept two"}) {
    door.type(text + host.enter);
    expectScreen(door, kRuler, text + "\r"s + kLineScreen);
  }
  door.send("unfinished");
  EXPECT_EQ(door.readUntil("unfinished"), "unfinished");

  auto start = std::chrono::steady_clock::now();
  std::vector<std::string> said;
  switch (how) {
    case HangUp::CloseStream:
      door.hangUp();
      said = {kConnectionClosed};
      break;
    case HangUp::ClosePty:
      // The kernel sends SIGHUP and the door's reads fail: either may come first.
      door.hangUp();
      said = {kConnectionClosed, kHangUpSignal};
      break;
    case HangUp::HangUpSignal:
      door.signal(SIGHUP);
      said = {kHangUpSignal};
      break;
    case HangUp::TerminateSignal:
      door.signal(SIGTERM);
      said = {kTerminateSignal};
      break;
    case HangUp::HostBreak:
      door.signal(SIGINT);
      said = {kBreak};
      break;
  }
  EXPECT_EQ(door.waitExit(5s), 0);
  // Gone within a second; a little more is allowed for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  std::time_t to = std::time(nullptr);

  EXPECT_EQ(board.read("story.dat"), storyRecord("Bo", "before") +
                                         storyRecord("Ann Lee", "kept one") +
                                         storyRecord("Ann Lee", "kept two"));
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(std::find(said.begin(), said.end(), log[0].text), said.end()) << log[0].text;
  EXPECT_EQ(log[0].node, host.node);
  std::time_t logged = logLineEpoch(log[0], kZoneOffset);
  EXPECT_GE(logged, from - 1) << log[0].time << " is not the local time of the run";
  EXPECT_LE(logged, to + 1) << log[0].time << " is not the local time of the run";
  if (isPty(host.carrier) && how != HangUp::ClosePty) expectModeRestored(door);
  EXPECT_EQ(printable(door.console()), "");
}

// The caller drops or the host stops the door in the middle of the line
// entry: the run ends in order, fast, with every confirmed line on disk and
// one log line that says why.
TEST_P(HostTest, HangUpLosesNothingStored) {
  for (HangUp how : GetParam().hangUps) hangUpDuringEntry(GetParam(), how);
}

// The caller types a line and its Enter and the connection closes at once,
// all in one write: the line is stored, since the Enter came before the end.
// (A host that ends a call by closing the pty is left out: the kernel's
// hang-up of a pty drops the input nobody has read yet.)
TEST(HostLineEnd, AnEnterThatComesWithTheHangUpIsStored) {
  for (const HostCase& host : hosts()) {
    if (std::find(host.hangUps.begin(), host.hangUps.end(), HangUp::CloseStream) ==
        host.hangUps.end()) {
      continue;
    }
    SCOPED_TRACE(host.name);
    HostBoard board;
    DoorRun door(board, optionsFor(board, host));
    ASSERT_TRUE(startVisit(door));
    door.send("B");
    expectScreen(door, kRuler, kEntryStart);
    door.type("kept one" + host.enter + "last words" + host.enter);
    door.hangUp();
    EXPECT_EQ(door.waitExit(5s), 0);
    EXPECT_EQ(board.read("story.dat"),
              storyRecord("Ann Lee", "kept one") + storyRecord("Ann Lee", "last words"));
    std::vector<LogLine> log = door.logLines();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].text, kConnectionClosed);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostTest, ::testing::ValuesIn(hosts()),
                         [](const ::testing::TestParamInfo<HostCase>& p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace yarnspin::testing
