// SPDX-License-Identifier: MIT
// Main-menu choice A: the story, 23 lines to a page, with key pauses.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;

std::string numberedStory(int lines) {
  std::string bytes;
  for (int n = 1; n <= lines; ++n)
    bytes += storyRecord("Writer " + std::to_string(n), "line " + std::to_string(n));
  return bytes;
}

std::string shownLines(int first, int last) {
  std::string bytes;
  for (int n = first; n <= last; ++n) bytes += "line " + std::to_string(n) + "\n\r";
  return bytes;
}

// Starts the door, takes the main menu and chooses A.
void openReader(DoorRun& door) {
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), mainMenuScreen("Test Story"));
  door.send("A");
  EXPECT_EQ(door.readUntil("A\n\r"), "A\n\r");
}

void quit(DoorRun& door) {
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

struct PagingCase {
  const char* name;
  int lines;
  std::vector<std::pair<int, int>> pages;  // the lines of each page, each page ends in a pause
  friend void PrintTo(const PagingCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderPagingTest : public ::testing::TestWithParam<PagingCase> {};

TEST_P(ReaderPagingTest, ShowsPagesWithPausesAndReturnsToTheMenu) {
  const PagingCase& c = GetParam();
  Board board;
  std::string story = numberedStory(c.lines);
  board.write("story.dat", story);
  DoorRun door(board);
  openReader(door);

  // Each pause key is swallowed whatever it is: none of them comes back.
  const std::string keys = "\r*\xff\x00"s;
  for (std::size_t page = 0; page < c.pages.size(); ++page) {
    auto [first, last] = c.pages[page];
    EXPECT_EQ(printable(door.readUntil(kPause)),
              printable("\f\r" + shownLines(first, last) + kPause))
        << "page " << page + 1;
    EXPECT_EQ(door.readFor(50ms), "") << "the pause waits for a key";
    door.send(keys.substr(page % keys.size(), 1));
  }
  std::string rest = c.pages.empty() ? "\f\r" : "";
  EXPECT_EQ(printable(door.readUntil("Enter Choice\n\r")),
            printable(rest + mainMenuScreen("Test Story")));
  EXPECT_EQ(board.read("story.dat"), story);
  quit(door);
}

INSTANTIATE_TEST_SUITE_P(
    Stories, ReaderPagingTest,
    ::testing::Values(PagingCase{"Empty", 0, {}}, PagingCase{"OneLine", 1, {{1, 1}}},
                      PagingCase{"ExactlyOnePage", 23, {{1, 23}}},
                      PagingCase{"OneLineOver", 24, {{1, 23}, {24, 24}}},
                      PagingCase{"ExactlyTwoPages", 46, {{1, 23}, {24, 46}}},
                      PagingCase{"TwoPagesAndOne", 47, {{1, 23}, {24, 46}, {47, 47}}}),
    [](const ::testing::TestParamInfo<PagingCase>& p) { return std::string(p.param.name); });

TEST(StoryReader, MissingStoryIsCreatedEmpty) {
  Board board;
  ASSERT_FALSE(board.exists("story.dat"));
  DoorRun door(board);
  openReader(door);
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "\f\r" + mainMenuScreen("Test Story"));
  EXPECT_EQ(board.read("story.dat"), "");
  quit(door);
}

TEST(StoryReader, ShowsEachTextAsStored) {
  // Names are never shown; commas, spaces and control bytes pass unchanged;
  // a byte 0 is dropped; an empty text is an empty line.
  Board board;
  board.write("story.dat", storyRecord("Ann Lee", " a, b ") + storyRecord("Bo", "") +
                               storyRecord("Cy", "x\0y\x1b[31m\x08"s));
  DoorRun door(board);
  openReader(door);
  EXPECT_EQ(printable(door.readUntil(kPause)),
            printable("\f\r a, b \n\r\n\rxy\x1b[31m\x08\n\r" + kPause));
  door.send("x");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), mainMenuScreen("Test Story"));
  quit(door);
}

TEST(StoryReader, ByteTwentySixEndsTheStory) {
  struct Case {
    std::string story;
    std::string shown;
  };
  for (const Case& c :
       {Case{storyRecord("Ann", "one") + storyRecord("Bo", "tw\x1ao") + storyRecord("Cy", "three"),
             "one\n\rtw\n\r"},
        Case{storyRecord("Ann", "one") + storyRecord("Bo", "two") + "\x1a", "one\n\rtwo\n\r"}}) {
    Board board;
    board.write("story.dat", c.story);
    DoorRun door(board);
    openReader(door);
    EXPECT_EQ(printable(door.readUntil(kPause)), printable("\f\r" + c.shown + kPause));
    door.send(" ");
    EXPECT_EQ(door.readUntil("Enter Choice\n\r"), mainMenuScreen("Test Story"));
    EXPECT_EQ(board.read("story.dat"), c.story);
    quit(door);
  }
}

TEST(StoryReader, StoryEndingInsideARecordGoesToTheTrapAndCanBeReadAgain) {
  // The second line holds a name and no text: the first line shows, then
  // the error brings the menu back with the story still open; the next visit
  // closes it first and opens it again.
  Board board;
  board.write("story.dat", storyRecord("Ann", "one") + "\"Bo\"\r\n");
  DoorRun door(board);
  openReader(door);
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "\f\rone\n\r" + mainMenuScreen("Test Story"));
  door.send("A");
  // That is the second error of the run: it is fatal.
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.readToEnd(), "A\n\r\f\rone\n\r");
  EXPECT_EQ(door.console(), inBoard(board,
                                    "story.dat: {dir}/story.dat (Input past end of file)\r\n"
                                    "\r\nInput past end of file in story reader\r\n"));
}

// The bytes process `pid` has read so far (rchar of /proc/PID/io); -1
// once it cannot be read.
long long bytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return -1;
}

// A story of a terabyte of bytes 0 (a sparse file: nothing on the disk) is
// read as one endless field, which no key pause interrupts: the caller's
// hang-up, or the host's hang-up signal, still ends the door at once.
TEST(StoryReader, AHangUpEndsTheReadingOfAnEndlessField) {
  for (bool bySignal : {false, true}) {
    SCOPED_TRACE(bySignal ? "SIGHUP" : "hang-up");
    Board board;
    board.write("story.dat", "");
    ASSERT_EQ(::truncate(board.path("story.dat").c_str(), 1LL << 40), 0);
    DoorRun door(board);
    EXPECT_EQ(door.readUntil("Enter Choice\n\r"), mainMenuScreen("Test Story"));
    door.send("A");
    // The door is well into the story once it has read a quarter of a GiB.
    const auto giveUp = std::chrono::steady_clock::now() + 60s;
    while (bytesRead(door.pid()) < (1LL << 28) && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(bytesRead(door.pid()), 1LL << 28) << "the door did not read the story";
    if (bySignal) {
      ::kill(door.pid(), SIGHUP);  // it meets the door at its reading, not in a wait
    } else {
      door.hangUp();
    }
    EXPECT_EQ(door.waitExit(10s), 0) << "the door read on";
    EXPECT_NE(door.console().find("Caller hung up"), std::string::npos) << door.console();
  }
}

}  // namespace
}  // namespace yarnspin::testing
