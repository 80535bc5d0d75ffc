// SPDX-License-Identifier: MIT
// Main-menu choice B: the caller types lines onto the end of the story.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;

const std::string kMenu = mainMenuScreen("Test Story");

void openEntry(DoorRun& door) {
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), kMenu);
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(kEntryStart));
}

// Types `keys` and expects their echo, then a fresh line screen.
void typeLine(DoorRun& door, std::string_view keys) {
  door.send(keys);
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(std::string(keys) + kLineScreen));
}

// Ends the visit with an asterisk, then ends the run. `echo` is what was
// typed on the last line screen before the asterisk.
void endVisitAndQuit(DoorRun& door, std::string_view echo = "") {
  door.send("*");
  EXPECT_EQ(printable(door.readUntil("Enter Choice\n\r")),
            printable(std::string(echo) + "*" + kMenu));
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

struct EntryCase {
  const char* name;
  std::vector<std::string> lines;  // each typed as it is, ending in its store key
  std::string stored;              // the texts that reach story.dat, one record each
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class LineEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(LineEntryTest, StoresEachFinishedLineUnderTheCallersName) {
  const EntryCase& c = GetParam();
  Board board;
  DoorRun door(board);
  openEntry(door);
  for (const std::string& line : c.lines) typeLine(door, line);
  endVisitAndQuit(door);
  EXPECT_EQ(printable(board.read("story.dat")), printable(c.stored));
}

std::string records(std::initializer_list<std::string> texts) {
  std::string bytes;
  for (const std::string& text : texts) bytes += storyRecord("Ann Lee", text);
  return bytes;
}

const std::string k59 = std::string(59, 'a');
const std::string k60 = std::string(60, 'b');

INSTANTIATE_TEST_SUITE_P(
    Lines, LineEntryTest,
    ::testing::Values(
        EntryCase{"TypedLines",
                  {"Hello, World\r", "  Two  spaces  \r"},
                  records({"Hello, World", "  Two  spaces  "})},
        EntryCase{"EmptyLine", {"\r"}, records({""})},
        EntryCase{"CaseKept", {"MiXeD case\r"}, records({"MiXeD case"})},
        EntryCase{"DoubleQuoteStoredAsSpace", {"say \"hi\"\r"}, records({"say  hi "})},
        // 59 bytes and a space make 60; the next space ends the line and is dropped.
        EntryCase{"WrapOnASpaceAtSixty", {k59 + "  ", "x\r"}, records({k59 + " ", "x"})},
        EntryCase{"WrapAtSixtyThenEnter", {k60 + " ", "\r"}, records({k60, ""})},
        EntryCase{"WrapOnADoubleQuote", {k60 + "\"", "next\r"}, records({k60, "next"})},
        EntryCase{"LongLineWithoutSpaces",
                  {std::string(100, 'x') + "\r"},
                  records({std::string(100, 'x')})},
        // The line feed after a carriage return starts the next line.
        EntryCase{"CrLfFromTheTerminal", {"one\r", "\ntwo\r"}, records({"one", "\ntwo"})},
        EntryCase{"ControlBytesAndHighBytes",
                  {"a\0b\x08"
                   "c\t\x1b\x7f\xff\r"s},
                  records({"a\0b\x08"
                           "c\t\x1b\x7f\xff"s})},
        EntryCase{"ByteTwentySixIsEchoedNotStored",
                  {"ab\x1a"
                   "c\x1a\r"},
                  records({"abc"})}),
    [](const ::testing::TestParamInfo<EntryCase>& p) { return std::string(p.param.name); });

// The wrap cases above need the exact echo: 59 a's, a space (appended), x.
// Here a wrapped line is followed by the rest of what was typed in one go.
TEST(LineEntry, WrappedLineGoesOnOnTheNextScreen) {
  Board board;
  DoorRun door(board);
  openEntry(door);
  door.send(k60 + " more\r");
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(k60 + " " + kLineScreen));
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable("more\r" + kLineScreen));
  endVisitAndQuit(door);
  EXPECT_EQ(board.read("story.dat"), records({k60, "more"}));
}

TEST(LineEntry, AsteriskLeavesTheUnfinishedLineUnstored) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // story.dat before the visit
    std::string typed;                  // before the asterisk
    std::string echo;                   // on the screen then
    std::string after;
  };
  for (const Case& c :
       {Case{"FirstKeyOnMissingStory", std::nullopt, "", "", ""},
        Case{"ThreeLetters", storyRecord("Bo", "old"), "abc", "abc", storyRecord("Bo", "old")},
        Case{"AfterAStoredLine", storyRecord("Bo", "old"), "kept\rlost",
             "kept\r" + kLineScreen + "lost", storyRecord("Bo", "old") + records({"kept"})}}) {
    SCOPED_TRACE(c.name);
    Board board;
    if (c.before) board.write("story.dat", *c.before);
    DoorRun door(board);
    openEntry(door);
    door.send(c.typed);
    endVisitAndQuit(door, c.echo);
    EXPECT_EQ(board.read("story.dat"), c.after);
  }
}

TEST(LineEntry, TheNextLineTakesThePlaceOfAnEndMarkerOrOfATornLastRecord) {
  // A record torn by a power cut during its write was never confirmed; the
  // next line glued onto it would read back wrongly, with the torn bytes.
  const std::string old = storyRecord("Bo", "old");
  const std::string whole = storyRecord("Cy", "whole");
  struct Case {
    const char* name;
    std::string story;
  };
  for (const Case& c : {Case{"EndMarker", old + "\x1a"}, Case{"TornInItsText", old + "\"Cy\",\"ha"},
                        Case{"TornBeforeItsLineEnd", old + whole.substr(0, whole.size() - 2)},
                        Case{"TornAfterALineFeedInItsText", old + "\"Cy\",\"\nha"},
                        Case{"TornBeforeAnEndMarker", old + "\"Cy\",\"ha\x1a never read"}}) {
    SCOPED_TRACE(c.name);
    Board board;
    board.write("story.dat", c.story);
    DoorRun door(board);
    openEntry(door);
    typeLine(door, "new\r");
    door.send("*");
    EXPECT_EQ(printable(door.readUntil("Enter Choice\n\r")), printable("*" + kMenu));
    door.send("A");
    EXPECT_EQ(printable(door.readUntil(kPause)), printable("A\n\r\f\rold\n\rnew\n\r" + kPause));
    door.send(" ");
    EXPECT_EQ(door.readUntil("Enter Choice\n\r"), kMenu);
    door.send("D");
    EXPECT_EQ(door.readToEnd(), "D\n\r");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(door.console(), "");
    EXPECT_EQ(printable(board.read("story.dat")), printable(old + records({"new"})));
  }
}

TEST(LineEntry, StoresTheFullNameExactly) {
  Board board;
  board.writeDropFile(Board::dropFileLines("COM1:", "2400", "  Ann Lee, Jr.\t\xe9 "));
  DoorRun door(board);
  openEntry(door);
  typeLine(door, "line\r");
  endVisitAndQuit(door);
  EXPECT_EQ(board.read("story.dat"), storyRecord("  Ann Lee, Jr.\t\xe9 ", "line"));
}

TEST(LineEntry, NameWithDoubleQuotesStillReadsBackRecordForRecord) {
  // Stored as it is, the name's quotes would end its field early and pair
  // every later text with the wrong name; stored with spaces it reads back.
  Board board;
  board.writeDropFile(Board::dropFileLines("COM1:", "2400", "Ann \"Quill\" Lee"));
  board.write("story.dat", storyRecord("Bo", "before"));
  DoorRun door(board);
  openEntry(door);
  typeLine(door, "first\r");
  typeLine(door, "second\r");
  door.send("*");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "*" + kMenu);
  EXPECT_EQ(board.read("story.dat"), storyRecord("Bo", "before") +
                                         storyRecord("Ann  Quill  Lee", "first") +
                                         storyRecord("Ann  Quill  Lee", "second"));
  door.send("A");
  EXPECT_EQ(door.readUntil(kPause), "A\n\r\f\rbefore\n\rfirst\n\rsecond\n\r" + kPause);
  door.send("x");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), kMenu);
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(LineEntry, StoredLineSurvivesTheDoorBeingKilled) {
  Board board;
  board.write("story.dat", storyRecord("Bo", "old"));
  DoorRun door(board);
  openEntry(door);
  typeLine(door, "kept\r");
  typeLine(door, "kept too\r");
  door.send("unfinished");
  EXPECT_EQ(door.readUntil("unfinished"), "unfinished");
  // Dead for sure before the file is looked at: no close can write it out.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, door.pid(), 0));
  ASSERT_GE(pidfd, 0);
  door.signal(SIGKILL);
  pollfd dead = {pidfd, POLLIN, 0};
  EXPECT_EQ(poll(&dead, 1, 5000), 1);
  close(pidfd);
  EXPECT_EQ(board.read("story.dat"), storyRecord("Bo", "old") + records({"kept", "kept too"}));
}

TEST(LineEntry, LineAtTheStringLimitGoesToTheTrapAndEntryOpensAgain) {
  // 32,767 bytes is the longest line; one byte more is "Illegal function
  // call", which the trap turns into a fresh main menu, with the story left
  // open. The next visit closes it before opening it again.
  Board board;
  DoorRun door(board);
  openEntry(door);
  const std::string chunk(1024, 'z');
  for (int i = 0; i < 32; ++i) {
    std::string part = i == 31 ? chunk.substr(1) : chunk;
    door.send(part);
    EXPECT_EQ(door.readUntil(part).size(), part.size());
  }
  door.send("z");
  EXPECT_EQ(printable(door.readUntil("Enter Choice\n\r")), printable("z" + kMenu));
  EXPECT_EQ(board.read("story.dat"), "");
  door.send("B");
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(kEntryStart));
  typeLine(door, "after\r");
  endVisitAndQuit(door);
  EXPECT_EQ(board.read("story.dat"), records({"after"}));
}

TEST(LineEntry, AppendsToAGigabyteStoryWithoutReadingIt) {
  // A sparse gigabyte of story: opening it for appending looks only at its
  // tail, so the visit is as quick as on an empty story.
  Board board;
  const std::uintmax_t gigabyte = 1ull << 30;
  board.write("story.dat", "");
  std::filesystem::resize_file(board.path("story.dat"), gigabyte - 13);
  {
    std::ofstream tail(board.path("story.dat"), std::ios::binary | std::ios::in | std::ios::ate);
    tail << storyRecord("Bo", "end") << "\x1a";
  }
  ASSERT_EQ(std::filesystem::file_size(board.path("story.dat")), gigabyte);
  auto start = std::chrono::steady_clock::now();
  DoorRun door(board);
  openEntry(door);
  typeLine(door, "new\r");
  endVisitAndQuit(door);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  std::ifstream in(board.path("story.dat"), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(gigabyte - 13));
  std::string tail(64, '\0');
  in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  tail.resize(static_cast<std::size_t>(in.gcount()));
  EXPECT_EQ(tail, storyRecord("Bo", "end") + records({"new"}));
}

}  // namespace
}  // namespace yarnspin::testing
