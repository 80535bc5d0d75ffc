// SPDX-License-Identifier: MIT
// The story listing with the writers' names, over a pty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

std::string writer(int i) {
  return "Writer " + std::to_string(i);
}
std::string line(int i) {
  return "Line number " + std::to_string(i) + ", with a comma";
}

std::string storyOf(int count) {
  std::string bytes;
  for (int i = 1; i <= count; ++i) bytes += storyRecord(writer(i), line(i));
  return bytes;
}

// Records `from` to `to` as the listing shows them.
std::string shownRecords(int from, int to) {
  std::string bytes;
  for (int i = from; i <= to; ++i) bytes += shownRecord(writer(i), line(i));
  return bytes;
}

// Plays the listing from the sysop menu's A: answers each of `pauses` key
// pauses (checking that each one waits) and returns everything shown up to
// the sysop menu's prompt.
std::string listing(DoorRun& door, int pauses, const std::string& pauseKeys = "") {
  door.send("A");
  std::string shown = door.readUntil("A\n\r");
  for (int i = 0; i < pauses; ++i) {
    shown += door.readUntil(kPause);
    EXPECT_EQ(door.readFor(30ms), "") << "pause " << i + 1 << " did not wait";
    door.send(pauseKeys.empty() ? std::string(" ") : pauseKeys.substr(i, 1));
  }
  shown += door.readUntil(kChoicePrompt);
  return shown;
}

struct ListingCase {
  int records;
  int pauses;
  std::string shown;  // between the echo of A and the sysop menu
};

TEST(StoryListing, EightRecordsToAPageAndAPauseAtTheEnd) {
  const std::string clear = "\f\r";
  for (const ListingCase& c : {
           ListingCase{1, 1, clear + shownRecords(1, 1) + kPause},
           ListingCase{7, 1, clear + shownRecords(1, 7) + kPause},
           // The last record is the eighth: the end pause and the page pause, then a form feed.
           ListingCase{8, 2, clear + shownRecords(1, 8) + kPause + kPause + clear},
           ListingCase{9, 2,
                       clear + shownRecords(1, 8) + kPause + clear + shownRecords(9, 9) + kPause},
           ListingCase{16, 3,
                       clear + shownRecords(1, 8) + kPause + clear + shownRecords(9, 16) + kPause +
                           kPause + clear},
       }) {
    Board board;
    board.write("story.dat", storyOf(c.records));
    DoorRun door(board);
    enterSysopMenu(door);
    // The pause keys, Enter among them, are never echoed.
    EXPECT_EQ(printable(listing(door, c.pauses, "\rxy")),
              printable("A\n\r" + c.shown + sysopMenuScreen()))
        << c.records << " records";
    leaveDoor(door);
    EXPECT_EQ(board.read("story.dat"), storyOf(c.records)) << "the listing wrote to the story";
    EXPECT_EQ(door.console(), "");
  }
}

TEST(StoryListing, ShowsRecordsAsTheyReadBack) {
  Board board;
  // An empty text, leading and trailing spaces, a byte 0 that reading drops,
  // and a byte 26 that ends the story: nothing after it is shown.
  std::string story = storyRecord("Ann Lee", "") + storyRecord("  Bob  ", "  spaced  ") +
                      storyRecord("Cy", std::string("nul\0led", 7)) +
                      storyRecord("Di", "cut here\x1a and never shown") +
                      storyRecord("Ed", "after the end");
  board.write("story.dat", story);
  DoorRun door(board);
  enterSysopMenu(door);
  EXPECT_EQ(printable(listing(door, 1)),
            printable("A\n\r\f\r" + shownRecord("Ann Lee", "") +
                      shownRecord("  Bob  ", "  spaced  ") + shownRecord("Cy", "nulled") +
                      shownRecord("Di", "cut here") + kPause + sysopMenuScreen()));
  leaveDoor(door);
  EXPECT_EQ(board.read("story.dat"), story);
}

TEST(StoryListing, EnterAsCarriageReturnAndLineFeedIsTwoKeys) {
  Board board;
  board.write("story.dat", storyOf(1));
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("a");
  EXPECT_EQ(door.readUntil(kPause), "a\n\r\f\r" + shownRecords(1, 1) + kPause);
  door.send("\r\n");
  // The line feed is the sysop menu's choice, which leads to the main menu.
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("\n\n\r" + mainMenuScreen("Test Story")));
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(StoryListing, AnEmptyOrMissingStoryEndsThroughTheTrap) {
  for (bool missing : {false, true}) {
    Board board;
    if (!missing) board.write("story.dat", "");
    DoorRun door(board);
    enterSysopMenu(door);
    door.send("A");
    // The caller sees the form feed, then the main menu.
    EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
              printable("A\n\r\f\r" + mainMenuScreen("Test Story")));
    EXPECT_EQ(board.read("story.dat"), "");  // a missing story is created empty
    door.send("D");
    EXPECT_EQ(door.readToEnd(), "D\n\r");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(door.console(), "");
  }
}

TEST(StoryListing, AStoryEndingInsideARecordShowsTheWholeRecordsFirst) {
  Board board;
  board.write("story.dat", storyOf(2) + "\"Half a record\"\r\n");
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("A");
  // No end pause, and not the half record: the end of the data comes while
  // its text is read.
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("A\n\r\f\r" + shownRecords(1, 2) + mainMenuScreen("Test Story")));
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
