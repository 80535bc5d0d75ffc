// SPDX-License-Identifier: MIT
// A whole evening on one board: two callers add lines, then the sysop lists,
// prunes and resets the story.
#include <gtest/gtest.h>

#include <string>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// A caller's visit: B at the main menu, each line typed and stored, an
// asterisk to end, D to leave.
void addLines(const Board& board, const std::string& caller,
              const std::vector<std::string>& lines) {
  board.writeDropFile(Board::dropFileLines("COM1:", "2400", caller));
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(kEntryStart));
  for (const std::string& text : lines) {
    door.send(text + "\r");
    EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(text + "\r" + kLineScreen));
  }
  door.send("*");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("*" + mainMenuScreen("Test Story")));
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

TEST(SysopVisit, TwoCallersWriteAndTheSysopListsPrunesAndResets) {
  Board board;
  const std::string storyTemplate = storyRecord("The Sysop", "Chapter two begins here.");
  board.write("story.vir", storyTemplate);

  const std::string first = storyRecord("Ann Lee", "Once there was a door, and it spun yarns.");
  const std::string second = storyRecord("Ann Lee", "Callers came by night.");
  const std::string third = storyRecord("Bob Ray", "  Each one left a line.");
  addLines(board, "Ann Lee",
           {"Once there was a door, and it spun yarns.", "Callers came by night."});
  EXPECT_EQ(board.read("story.dat"), first + second);
  addLines(board, "Bob Ray", {"  Each one left a line."});
  EXPECT_EQ(board.read("story.dat"), first + second + third);

  board.writeDropFile(Board::dropFileLines("COM1:", "2400", "The Sysop"));
  DoorRun door(board);
  enterSysopMenu(door);

  // The listing shows every line under its writer's name.
  door.send("A");
  EXPECT_EQ(
      printable(door.readUntil(kPause)),
      printable("A\n\r\f\r" + shownRecord("Ann Lee", "Once there was a door, and it spun yarns.") +
                shownRecord("Ann Lee", "Callers came by night.") +
                shownRecord("Bob Ray", "  Each one left a line.") + kPause));
  door.send(" ");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), first + second + third);

  // The deletion pass drops Ann's second line.
  door.send("B");
  for (char answer : std::string("nyn")) {
    door.readUntil(kDeleteQuestion);
    door.send(std::string(1, answer));
  }
  door.readUntil(kFinalQuestion);
  door.send("Y");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("Y\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), first + third);
  EXPECT_EQ(board.read("story.tmp"), first + third);

  // The reset starts the story again from the template under a new title.
  door.send("C");
  EXPECT_EQ(door.readUntil(kTitlePrompt), "C\n\r" + kTitlePrompt);
  door.send("Chapter Two\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("Chapter Two\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), storyTemplate);
  EXPECT_EQ(board.read("story.ttl"), "Chapter Two\r\n");
  EXPECT_EQ(board.read("story.tmp"), first + third);
  leaveDoor(door, "Test Story");
  EXPECT_EQ(door.console(), kCopied + kCopied);

  // The next caller finds the new title and the template's story.
  DoorRun next(board);
  EXPECT_EQ(next.readUntil(kChoicePrompt), mainMenuScreen("Chapter Two"));
  next.send("A");
  EXPECT_EQ(printable(next.readUntil(kPause)),
            printable("A\n\r\f\rChapter two begins here.\n\r" + kPause));
  next.send(" ");
  next.readUntil(kChoicePrompt);
  next.send("D");
  EXPECT_EQ(next.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
