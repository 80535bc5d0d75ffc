// SPDX-License-Identifier: MIT
// The line deletion pass, over a pty: the walk, the final question and the copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

const std::string kFirst = storyRecord("Ann Lee", "The first line");
const std::string kSecond = storyRecord("Bob Ray", "The second line");
const std::string kThird = storyRecord("Cy Dean", "  The third, with commas,  and spaces ");
const std::string kThreeRecords = kFirst + kSecond + kThird;

// One record's screen in the walk, up to its question.
std::string walkScreen(std::string_view userId, std::string_view text) {
  return "\f\r" + shownRecord(userId, text) + kDeleteQuestion;
}

// From the sysop menu's B: answers each record's question with the keys in
// `answers` (checking that each question waits and that the answer is not
// echoed), then the final question with `final`. Returns all that is shown
// up to the next choice prompt.
std::string deletionPass(DoorRun& door, const std::string& answers, const std::string& final) {
  door.send("B");
  std::string shown = door.readUntil("B\n\r");
  for (char answer : answers) {
    shown += door.readUntil(kDeleteQuestion);
    EXPECT_EQ(door.readFor(30ms), "") << "the question did not wait";
    door.send(std::string(1, answer));
  }
  shown += door.readUntil(kFinalQuestion);
  EXPECT_EQ(door.readFor(30ms), "") << "the final question did not wait";
  door.send(final);
  shown += door.readUntil(kChoicePrompt);
  return shown;
}

const std::string kWalkOfThree = walkScreen("Ann Lee", "The first line") +
                                 walkScreen("Bob Ray", "The second line") + "Deleting line.\r" +
                                 walkScreen("Cy Dean", "  The third, with commas,  and spaces ");

TEST(DeletionPass, ConfirmedCopiesTheKeptRecordsOverTheStory) {
  Board board;
  board.write("story.dat", kThreeRecords);
  DoorRun door(board);
  enterSysopMenu(door);
  // n keeps, Y deletes, Enter keeps; the final answer is echoed.
  EXPECT_EQ(printable(deletionPass(door, "nY\r", "y")),
            printable("B\n\r" + kWalkOfThree + kFinalQuestion + "y\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kFirst + kThird);
  EXPECT_EQ(board.read("story.tmp"), kFirst + kThird);
  leaveDoor(door);
  EXPECT_EQ(door.console(), kCopied);
}

TEST(DeletionPass, TheKeptRecordsAreNoMoreReadableThanTheStory) {
  // Under the usual umask a new file is 0644; story.tmp and the new story
  // hold every writer's name, as the story does, and take its 0600.
  Board board;
  board.write("story.dat", kThreeRecords);
  std::filesystem::permissions(board.path("story.dat"), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write);
  mode_t previous = ::umask(022);
  DoorRun door(board);
  ::umask(previous);
  enterSysopMenu(door);
  deletionPass(door, "nY\r", "y");
  EXPECT_EQ(board.read("story.dat"), kFirst + kThird);
  for (const char* name : {"story.tmp", "story.dat"}) {
    struct stat st {};
    ASSERT_EQ(::stat(board.path(name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
  }
  leaveDoor(door);
}

TEST(DeletionPass, AnythingButYAtTheEndLeavesTheStoryAsItWas) {
  Board board;
  board.write("story.dat", kThreeRecords);
  board.write("story.tmp", "an older pass's records, longer than this pass's ones\r\n");
  DoorRun door(board);
  enterSysopMenu(door);
  EXPECT_EQ(printable(deletionPass(door, "nY\r", "N")),
            printable("B\n\r" + kWalkOfThree + kFinalQuestion + "N\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kThreeRecords);
  EXPECT_EQ(board.read("story.tmp"), kFirst + kThird);
  leaveDoor(door);
  EXPECT_EQ(door.console(), "");  // no command was run
}

TEST(DeletionPass, DeletingEveryRecordLeavesAnEmptyStory) {
  Board board;
  board.write("story.dat", kThreeRecords);
  DoorRun door(board);
  enterSysopMenu(door);
  EXPECT_EQ(printable(deletionPass(door, "yYy", "Y")),
            printable("B\n\r" + walkScreen("Ann Lee", "The first line") + "Deleting line.\r" +
                      walkScreen("Bob Ray", "The second line") + "Deleting line.\r" +
                      walkScreen("Cy Dean", "  The third, with commas,  and spaces ") +
                      "Deleting line.\r" + kFinalQuestion + "Y\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), "");
  EXPECT_EQ(board.read("story.tmp"), "");
  // The next pass finds an empty story: through the trap to the main menu.
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("B\n\r" + mainMenuScreen("Test Story")));
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(DeletionPass, DeletingNothingWritesEveryRecordAgainAndDropsWhatFollowsAByte26) {
  Board board;
  // Records as an editor may leave them: spaces around the fields, a line
  // feed inside a text, and a byte 26 with more bytes after it.
  std::string story = kFirst + "  \"Bob Ray\" ,  \"split\nline\"  \r\n" + kThird +
                      "\x1a\"Hidden\",\"never read\"\r\n";
  board.write("story.dat", story);
  DoorRun door(board);
  enterSysopMenu(door);
  std::string shown = deletionPass(door, "nnn", "y");
  EXPECT_EQ(shown.substr(shown.size() - sysopMenuScreen().size()), sysopMenuScreen());
  std::string rewritten = kFirst + storyRecord("Bob Ray", "split\nline") + kThird;
  EXPECT_EQ(board.read("story.dat"), rewritten);
  EXPECT_EQ(board.read("story.tmp"), rewritten);
  leaveDoor(door);
  EXPECT_EQ(door.console(), kCopied);
}

TEST(DeletionPass, EnterAsCarriageReturnAndLineFeedAnswersTwoQuestions) {
  Board board;
  board.write("story.dat", kFirst);
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("B");
  EXPECT_EQ(door.readUntil(kDeleteQuestion), "B\n\r" + walkScreen("Ann Lee", "The first line"));
  door.send("\r\n");
  // The carriage return keeps the record; the line feed answers the final
  // question, so nothing is copied.
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable(kFinalQuestion + "\n\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kFirst);
  EXPECT_EQ(board.read("story.tmp"), kFirst);
  leaveDoor(door);
  EXPECT_EQ(door.console(), "");
}

TEST(DeletionPass, AMissingStoryEndsThroughTheTrapWithoutTouchingTheScratchFile) {
  Board board;
  board.write("story.tmp", "old scratch\r\n");
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("b");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("b\n\r" + mainMenuScreen("Test Story")));
  EXPECT_FALSE(board.exists("story.dat"));
  EXPECT_EQ(board.read("story.tmp"), "old scratch\r\n");
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(board.read("story.tmp"), "old scratch\r\n");
  EXPECT_EQ(door.console(), "");
}

TEST(DeletionPass, AnEmptyStoryEndsThroughTheTrapWithBothChannelsLeftOpen) {
  Board board;
  board.write("story.dat", "");
  board.write("story.tmp", "old scratch\r\n");
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("B\n\r" + mainMenuScreen("Test Story")));
  // The failed pass leaves no file of its own behind, and story.tmp keeps
  // the records of the last pass that was answered.
  EXPECT_EQ(board.read("story.tmp"), "old scratch\r\n");
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(board.read("story.tmp"), "old scratch\r\n");
  EXPECT_EQ(leftovers(board), std::vector<std::string>{});
  EXPECT_EQ(board.read("story.dat"), "");
  EXPECT_EQ(door.console(), "");
}

TEST(DeletionPass, AStoryEndingInsideARecordNeverReachesTheFinalQuestion) {
  Board board;
  std::string story = kFirst + "\"Half a record\"\r\n";
  board.write("story.dat", story);
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("B");
  EXPECT_EQ(door.readUntil(kDeleteQuestion), "B\n\r" + walkScreen("Ann Lee", "The first line"));
  door.send("y");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("Deleting line.\r" + mainMenuScreen("Test Story")));
  EXPECT_EQ(board.read("story.dat"), story);
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
