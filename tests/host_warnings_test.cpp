// SPDX-License-Identifier: MIT
// Host mode's warning before the drop file's time is up, in real time: the
// door has no faster clock, so this test lasts the two minutes of its call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

// A drop file with 2 minutes left: 60 s into the call, while the caller types
// a line, the one-minute warning comes (of 5 minutes there is none: they were
// never left) with the part of the line typed so far put back; the caller
// types on, the line is stored whole, and the time-up line ends the call.
TEST(HostCallWarnings, TheMinuteLeftIsToldInTheLineEntryBeforeTheTimeIsUp) {
  HostBoard board;
  board.writeNested("node1/door32.sys", door32Sys({.minutes = "2"}));
  const auto started = std::chrono::steady_clock::now();
  DoorRun door(
      board,
      {.carrier = Carrier::UnixSocket, .arguments = {board.path("node1/door32.sys")}, .doorFd = 3});
  ASSERT_TRUE(startVisit(door));
  door.send("B");
  expectScreen(door, kRuler, kEntryStart);
  door.type("Half a \"");
  EXPECT_EQ(printable(door.readUntil("\"")), printable("Half a \""));

  const std::string warning = "\r\nYou have 1 minute left for this call.\r\nHalf a \"";
  EXPECT_EQ(printable(door.readUntil(warning, 90s)), printable(warning));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 60s);
  door.type("line\r");
  expectScreen(door, kRuler, "line\r" + kLineScreen);
  EXPECT_EQ(printable(board.read("story.dat")), printable(storyRecord("Ann Lee", "Half a  line")));

  EXPECT_EQ(printable(door.readToEnd(90s)), printable("Your time for this call is up.\n\r"));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 120s);
  EXPECT_EQ(door.waitExit(), 0);
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "The caller's time for this call is up.");
}

}  // namespace
}  // namespace yarnspin::testing
