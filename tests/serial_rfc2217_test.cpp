// SPDX-License-Identifier: MIT
// COM1 on a network serial server: the door against a server of the tests'
// own that plays the port, reports DSR, CTS and CD as each case sets them and
// records what the door sets.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/rfc2217_server.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;
using Event = Rfc2217Server::Event;

const std::string kMenu = mainMenuScreen("Test Story");
const std::string kMenuEnd = "Enter Choice\n\r";
const std::string kStartUpFailure = "\r\nBad file name or number in main menu\r\n";

long long msBetween(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

void quit(DoorRun& door) {
  door.send("D");
  EXPECT_EQ(door.readUntil("D\n\r"), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_TRUE(door.server().waitForDoorToClose());
}

// --- Speed and framing -----------------------------------------------------

struct SpeedCase {
  const char* name;
  std::string speedLine;
  std::uint32_t baudRate;
  int stopSize;
};

class Rfc2217SpeedTest : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(Rfc2217SpeedTest, SetsSpeedAndFramingAsTheDropFileSays) {
  const SpeedCase& c = GetParam();
  Board board;
  board.writeDropFile(Board::dropFileLines("COM1:", c.speedLine));
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  Rfc2217Server::PortSettings settings = server.settings();
  EXPECT_TRUE(settings.comPortAgreed);
  EXPECT_TRUE(settings.binaryFromDoor);
  EXPECT_TRUE(settings.binaryToDoor);
  EXPECT_EQ(settings.baudRate, c.baudRate);
  EXPECT_EQ(settings.dataSize, 8);
  EXPECT_EQ(settings.parity, 1);
  EXPECT_EQ(settings.stopSize, c.stopSize);
  EXPECT_EQ(settings.flowControl, 1);  // none: the door watches CTS and DSR itself
  EXPECT_EQ(settings.receivePurges, 1);
  ASSERT_TRUE(settings.modemStateMask);
  EXPECT_EQ(*settings.modemStateMask & 0xb0, 0xb0);  // CD, DSR and CTS
  quit(door);
  EXPECT_EQ(door.console(), "");
}

INSTANTIATE_TEST_SUITE_P(Speeds, Rfc2217SpeedTest,
                         ::testing::Values(SpeedCase{"At110TwoStopBits", "110", 110, 2},
                                           SpeedCase{"At75TwoStopBits", "75", 75, 2},
                                           SpeedCase{"At2400", "2400", 2400, 1},
                                           SpeedCase{"At19200", "19200", 19200, 1},
                                           SpeedCase{"EmptyIs300", "", 300, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- DTR and RTS -----------------------------------------------------------

TEST(Rfc2217Line, RaisesDtrAndRtsBeforeTheFirstByteAndDropsThemAfterTheLast) {
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  quit(door);

  std::vector<Event> events = server.events();
  auto firstData = std::find_if(events.begin(), events.end(),
                                [](const Event& e) { return e.kind == Event::Kind::Data; });
  auto lastData = std::find_if(events.rbegin(), events.rend(), [](const Event& e) {
                    return e.kind == Event::Kind::Data;
                  }).base();
  ASSERT_NE(firstData, events.end());
  std::vector<std::pair<Event::Kind, bool>> before, after;
  for (auto e = events.begin(); e != firstData; ++e) before.emplace_back(e->kind, e->on);
  for (auto e = lastData; e != events.end(); ++e) after.emplace_back(e->kind, e->on);
  using Kind = Event::Kind;
  EXPECT_EQ(before, (std::vector<std::pair<Kind, bool>>{{Kind::Dtr, true}, {Kind::Rts, true}}));
  EXPECT_EQ(after, (std::vector<std::pair<Kind, bool>>{{Kind::Dtr, false}, {Kind::Rts, false}}));
  // A brief pause between the last byte and the hang-up.
  EXPECT_GE(msBetween((lastData - 1)->at, lastData->at), 200);
}

// --- DSR at the open -------------------------------------------------------

TEST(Rfc2217Line, NoDataSetReadyGivesUpAfterTenSeconds) {
  Board board;
  auto start = Clock::now();
  DoorRun door(board, {.carrier = Carrier::Rfc2217, .modemLines = {.dsr = false}});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.waitExit(15s), 0);
  long long waited = msBetween(start, Clock::now());
  EXPECT_GE(waited, 10000);
  EXPECT_LT(waited, 12500);
  EXPECT_EQ(door.console(), "COM1: " + server.url() +
                                ": data-set-ready stayed off for 10 s (Device timeout)\r\n" +
                                kStartUpFailure);
  EXPECT_EQ(door.readFor(0ms), "");
  std::vector<Event> events = server.events();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_TRUE(events[0].on);  // DTR, then RTS raised ...
  EXPECT_TRUE(events[1].on);
  EXPECT_FALSE(events[2].on);  // ... and dropped again when DSR never came
  EXPECT_EQ(events[2].kind, Event::Kind::Dtr);
  EXPECT_FALSE(events[3].on);
}

TEST(Rfc2217Line, DataSetReadyThatComesLateOpensTheLineThen) {
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217, .modemLines = {.dsr = false}});
  Rfc2217Server& server = door.server();
  ASSERT_TRUE(server.waitForConnection());
  EXPECT_EQ(door.readFor(1500ms), "");
  server.setModemLines({.dsr = true});
  SteadyTime dsrOn = server.lastReportAt();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  std::vector<Event> events = server.events();
  auto firstData = std::find_if(events.begin(), events.end(),
                                [](const Event& e) { return e.kind == Event::Kind::Data; });
  ASSERT_NE(firstData, events.end());
  EXPECT_GE(msBetween(dsrOn, firstData->at), 0);
  quit(door);
  EXPECT_EQ(door.console(), "");
}

struct BreakCase {
  const char* name;
  bool atTheOpen;  // the wait for DSR; else the wait for CTS before the echo
};

class Rfc2217BreakTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(Rfc2217BreakTest, TheHostsCtrlCIsNoticedInsideAModemLineWait) {
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217, .modemLines = {.dsr = !GetParam().atTheOpen}});
  Rfc2217Server& server = door.server();
  ASSERT_TRUE(server.waitForConnection());
  if (GetParam().atTheOpen) {
    // DTR raised: the open's one wait, for DSR, follows.
    const auto deadline = Clock::now() + 5s;
    auto raised = [&] {
      std::vector<Event> events = server.events();
      return std::any_of(events.begin(), events.end(),
                         [](const Event& e) { return e.kind == Event::Kind::Dtr && e.on; });
    };
    while (!raised() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(raised()) << "the door never raised DTR";
    ASSERT_TRUE(awaitDoorWaiting(door.pid(), Wait::OnTheLine, 10s))
        << "the door never waited for DSR";
  } else {
    EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
    // Each change wakes the door's thread, which then sleeps again: at the
    // menu after CTS drops, in the wait for CTS once the key's echo waits.
    long sleeps = sleepsOfDoorThread(door.pid());
    server.setModemLines({.cts = false});
    ASSERT_TRUE(awaitDoorWaitingAgain(door.pid(), sleeps, Wait::OnTheLine, 10s))
        << "the door never saw CTS drop";
    sleeps = sleepsOfDoorThread(door.pid());
    door.send("x");
    ASSERT_TRUE(awaitDoorWaitingAgain(door.pid(), sleeps, Wait::OnTheLine, 10s))
        << "the door never took the key";
  }
  auto start = Clock::now();
  door.signal(SIGINT);
  // Well within the wait's own limit, which would end it another way.
  EXPECT_EQ(door.waitExit(2s), 0);
  EXPECT_LT(msBetween(start, Clock::now()), 600);
  EXPECT_EQ(door.console(), "*Break*");
  EXPECT_EQ(door.readFor(0ms), "");
}

INSTANTIATE_TEST_SUITE_P(Waits, Rfc2217BreakTest,
                         ::testing::Values(BreakCase{"ForDataSetReady", true},
                                           BreakCase{"ForClearToSend", false}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- CTS while sending -----------------------------------------------------

TEST(Rfc2217Line, ClearToSendOffForHalfASecondOnlyDelaysOutput) {
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  server.setModemLines({.cts = false});
  door.send("x");  // an unknown key: echoed, then the menu again
  EXPECT_EQ(door.readFor(500ms), "");
  server.setModemLines({.cts = true});
  SteadyTime ctsOn = server.lastReportAt();
  EXPECT_EQ(printable(door.readUntil(kMenuEnd)), printable("x\n\r" + kMenu));
  std::vector<Event> events = server.events();
  auto firstAfter = std::find_if(events.begin(), events.end(), [&](const Event& e) {
    return e.kind == Event::Kind::Data && e.bytes.starts_with("x");
  });
  ASSERT_NE(firstAfter, events.end());
  EXPECT_GE(msBetween(ctsOn, firstAfter->at), 0);
  quit(door);
  EXPECT_EQ(door.console(), "");
}

TEST(Rfc2217Line, ClearToSendOffForLongerRaisesDeviceTimeoutAndTwiceEndsTheRun) {
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  server.setModemLines({.cts = false});
  auto start = Clock::now();
  door.send("x");
  // The echo times out, the trap redraws the menu, whose first byte times
  // out too: the fatal stop.
  EXPECT_EQ(door.waitExit(6s), 0);
  long long waited = msBetween(start, Clock::now());
  EXPECT_GE(waited, 2000);
  EXPECT_LT(waited, 4500);
  EXPECT_EQ(door.console(), "COM1: " + server.url() +
                                ": clear-to-send stayed off for 1 s (Device timeout)\r\n"
                                "\r\nDevice timeout in main menu\r\n");
  EXPECT_EQ(door.readFor(0ms), "");
  std::vector<Event> events = server.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, Event::Kind::Rts);
  EXPECT_FALSE(events.back().on);
}

// --- Around a command of the command interpreter ---------------------------

TEST(Rfc2217Line, AroundACopyRtsDropsDtrStaysUpAndTypeAheadIsLost) {
  Board board;
  board.write("story.vir", storyRecord("Sysop", "template"));
  board.write("interpreter", "#!/bin/sh\ntouch running\nsleep 1\nset -- $2\ncp \"$2\" \"$3\"\n");
  ::chmod(board.path("interpreter").c_str(), 0755);
  DoorRun door(board, {.carrier = Carrier::Rfc2217,
                       .environment = {{"COMSPEC", board.path("interpreter")}}});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  door.send("C");
  door.readUntil(kPasswordPrompt);
  door.send("secret\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
  std::size_t before = server.events().size();

  door.send("C");  // the reset: the copy, then the title prompt
  auto deadline = Clock::now() + 5s;
  while (!board.exists("running") && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(board.exists("running"));
  door.send("typed too soon");
  EXPECT_EQ(door.readUntil(kTitlePrompt), "C\n\r" + kTitlePrompt);
  door.send("New\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("New\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.ttl"), "New\r\n");
  EXPECT_EQ(board.read("story.dat"), storyRecord("Sysop", "template"));

  std::vector<Event> events = server.events();
  std::vector<std::string> seen;
  for (std::size_t i = before; i < events.size(); ++i) {
    const Event& e = events[i];
    if (e.kind == Event::Kind::Data) {
      if (seen.empty() || seen.back() != "data") seen.push_back("data");
    } else {
      seen.push_back((e.kind == Event::Kind::Dtr ? "DTR "s : "RTS "s) + (e.on ? "on" : "off"));
    }
  }
  // The echo before RTS drops, the prompt after it is raised again; DTR stays up.
  EXPECT_EQ(seen, (std::vector<std::string>{"data", "RTS off", "RTS on", "data"}));
  EXPECT_EQ(server.settings().receivePurges, 2);  // at the open and at the resumption

  door.send("D");
  door.readUntil(kMenuEnd);
  quit(door);
  EXPECT_EQ(door.console(), "");
}

// --- The caller going away -------------------------------------------------

struct GoneCase {
  const char* name;
  bool closeConnection;  // else the carrier drops
  std::string consoleLine;
};

class Rfc2217GoneTest : public ::testing::TestWithParam<GoneCase> {};

// The server ends the call as the case says: it closes the connection, or
// reports the carrier gone.
void endTheCall(Rfc2217Server& server, const GoneCase& c) {
  if (c.closeConnection) {
    server.closeConnection();
  } else {
    server.setModemLines({.cd = false});
  }
}

TEST_P(Rfc2217GoneTest, EndsTheRunAtOnceWithTheStoredLinesOnDisk) {
  const GoneCase& c = GetParam();
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  door.send("B");
  door.readUntil(kLineScreen);
  door.send("first line\r");
  door.readUntil(kLineScreen);
  door.send("half a li");
  door.readUntil("half a li");
  auto start = Clock::now();
  endTheCall(server, c);
  EXPECT_EQ(door.waitExit(3s), 0);
  EXPECT_LT(msBetween(start, Clock::now()), 1500);
  EXPECT_EQ(door.console(), c.consoleLine + "\r\n");
  EXPECT_EQ(board.read("story.dat"), storyRecord("Ann Lee", "first line"));
  EXPECT_EQ(door.readFor(0ms), "");  // nothing more to the caller
}

// The caller's Enter and the end come together: the line is stored, and the
// end counts after it.
TEST_P(Rfc2217GoneTest, AnEnterThatComesWithTheEndIsStored) {
  const GoneCase& c = GetParam();
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  door.send("B");
  door.readUntil(kLineScreen);
  door.send("first line\rlast words\r");
  endTheCall(server, c);
  EXPECT_EQ(door.waitExit(3s), 0);
  EXPECT_EQ(door.console(), c.consoleLine + "\r\n");
  EXPECT_EQ(board.read("story.dat"),
            storyRecord("Ann Lee", "first line") + storyRecord("Ann Lee", "last words"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, Rfc2217GoneTest,
    ::testing::Values(GoneCase{"CarrierLost", false, "Caller hung up (carrier lost)."},
                      GoneCase{"ConnectionClosed", true, "Caller hung up (connection closed)."}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(Rfc2217Line, ACarrierLossWhileTheDoorWaitsToSendAndTheQueueIsFullEndsTheRunAtOnce) {
  // Clear-to-send holds the echo of the first key; the caller types past the
  // receive queue, and then the carrier drops. The report comes in the same
  // stream as the keys, behind them.
  Board board;
  DoorRun door(board, {.carrier = Carrier::Rfc2217});
  Rfc2217Server& server = door.server();
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  long sleeps = sleepsOfDoorThread(door.pid());
  server.setModemLines({.cts = false});
  ASSERT_TRUE(awaitDoorWaitingAgain(door.pid(), sleeps, Wait::OnTheLine, 10s))
      << "the door never saw CTS drop";
  sleeps = sleepsOfDoorThread(door.pid());
  door.send("x" + std::string(700, 'k'));
  // The echo of x waits for CTS, and the keys behind it fill the receive queue.
  ASSERT_TRUE(awaitDoorWaitingAgain(door.pid(), sleeps, Wait::OnTheLine, 10s))
      << "the door never took the keys";
  auto start = Clock::now();
  server.setModemLines({.cts = false, .cd = false});
  EXPECT_EQ(door.waitExit(5s), 0);
  EXPECT_LT(msBetween(start, Clock::now()), 700);  // not the second's hold of the echo
  EXPECT_EQ(door.console(), "Caller hung up (carrier lost).\r\n");
}

TEST(Rfc2217Line, AnUnreachableServerIsDeviceUnavailable) {
  Board board;
  std::uint16_t port;
  {
    Rfc2217Server closed;  // a port that nothing listens on once it is gone
    port = closed.port();
  }
  DoorRun door(board,
               {.environment = {{"YARNSPIN_COM1", "rfc2217://127.0.0.1:" + std::to_string(port)}}});
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "COM1: rfc2217://127.0.0.1:" + std::to_string(port) +
                                ": Connection refused (Device unavailable)\r\n" + kStartUpFailure);
}

}  // namespace
}  // namespace yarnspin::testing
