// SPDX-License-Identifier: MIT
// What holds on every carrier a caller reaches the door by: the same visit
// over COM1 on a pty and on a network serial server, and over host mode's
// pty, pipes, socket and telnet.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;

class EveryCarrierTest : public ::testing::TestWithParam<CallerLine> {};

// At the main menu: D ends the run, with nothing more to the caller, nothing
// on the console and nothing in the log.
void quit(DoorRun& door) {
  door.send("D");
  EXPECT_EQ(printable(door.readToEnd()), printable(door.wire("D\n\r")));
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(printable(door.console()), "");
  EXPECT_TRUE(door.logLines().empty());
}

TEST_P(EveryCarrierTest, BytesZeroThirteenTwentySixAndTwoFiftyFivePassUnchanged) {
  Board board;
  DoorRun door(board, visitOn(board, GetParam()));
  ASSERT_TRUE(startVisit(door));
  door.send("B");
  expectScreen(door, kLineScreen, kEntryStart);
  // 255 is the byte that a terminal marks errors with and telnet's IAC; it
  // still comes through as one byte. Ctrl-Z is echoed but not stored.
  const std::string keys = "\xff\x00\xff\xff\x1a\x00"s + "z\r";
  door.type(keys);
  expectScreen(door, kLineScreen, keys + kLineScreen);
  door.send("*");
  expectScreen(door, kChoicePrompt, "*" + mainMenuScreen("Test Story"));
  quit(door);
  EXPECT_EQ(printable(board.read("story.dat")),
            printable(storyRecord("Ann Lee", "\xff\x00\xff\xff\x00"s + "z")));
}

TEST_P(EveryCarrierTest, WaitingForAKeyCostsNoCpu) {
  Board board;
  DoorRun door(board, visitOn(board, GetParam()));
  ASSERT_TRUE(startVisit(door));
  ASSERT_TRUE(awaitDoorWaiting(door.pid(), Wait::OnTheLine, 10s))
      << "the door never waited at the menu; its thread: " << doorThreadCall(door.pid());
  long before = cpuTicksOf(door.pid());
  std::this_thread::sleep_for(1500ms);
  long used = cpuTicksOf(door.pid()) - before;
  // A busy wait would use about 150 ticks here.
  EXPECT_LE(used, 3) << "ticks of CPU while waiting at the menu";
  RecordProperty("cpu_ticks_waiting", static_cast<int>(used));
  quit(door);
}

// More than the receive queue holds comes while the door makes a wrong
// sysop password wait: all of it is dropped, none of it counts as lost
// input, and the next key is taken.
TEST_P(EveryCarrierTest, APasteDuringTheWrongPasswordWaitIsDroppedAndTheNextKeyTaken) {
  Board board;
  DoorRun door(board, visitOn(board, GetParam()));
  ASSERT_TRUE(startVisit(door));
  door.send("C");
  expectScreen(door, kPasswordPrompt, "C\n\r" + kPasswordPrompt);
  door.type("guess\r");
  // The refusal is told before the two seconds, so the paste comes during them.
  expectScreen(door, "Wrong Password Input\r", "Wrong Password Input\r");
  door.type(std::string(2000, 'x'));
  expectScreen(door, kChoicePrompt, mainMenuScreen("Test Story"));
  quit(door);
}

INSTANTIATE_TEST_SUITE_P(Carriers, EveryCarrierTest, ::testing::ValuesIn(everyCallerLine()),
                         callerLineName);

}  // namespace
}  // namespace yarnspin::testing
