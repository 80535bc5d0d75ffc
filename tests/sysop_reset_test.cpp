// SPDX-License-Identifier: MIT
// The story reset over a pty: the template copy, the new title, and what an
// abandoned reset leaves; the command interpreter named by COMSPEC.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;

const std::string kOldStory = storyRecord("Ann Lee", "The old story");
const std::string kTemplate = storyRecord("Sysop", "Once upon a time") + storyRecord("Sysop", "");

// From the sysop menu's C up to the title prompt.
void startReset(DoorRun& door) {
  door.send("C");
  EXPECT_EQ(door.readUntil(kTitlePrompt), "C\n\r" + kTitlePrompt);
}

// The title screen of a fresh run on the board, which is then ended.
std::string titleOfNextRun(const Board& board) {
  DoorRun door(board);
  std::string screen = door.readUntil(kChoicePrompt);
  door.send("D");
  door.waitExit();
  return screen;
}

// The names in the board directory other than the start-up files and the
// password gate's state.
std::set<std::string> storyFiles(const Board& board) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    std::string name = entry.path().filename().string();
    if (name != "reginfo.txt" && name != "sysfil.loc" && name != "door.sys" &&
        name != "sysop-gate.dat") {
      names.insert(name);
    }
  }
  return names;
}

TEST(StoryReset, CopiesTheTemplateAndStoresTheTitleForTheNextRun) {
  Board board;
  board.write("story.dat", kOldStory);
  board.write("story.vir", kTemplate);
  board.write("story.tmp", "scratch\r\n");
  DoorRun door(board);
  enterSysopMenu(door);
  startReset(door);
  EXPECT_EQ(board.read("story.dat"), kTemplate);  // the copy is done before the prompt
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  // Every byte is echoed as it comes, the carriage return too.
  door.send("A New Tale");
  EXPECT_EQ(door.readUntil("Tale"), "A New Tale");
  door.send("\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.ttl"), "A New Tale\r\n");
  EXPECT_EQ(board.read("story.vir"), kTemplate);
  EXPECT_EQ(board.read("story.tmp"), "scratch\r\n");
  EXPECT_EQ(storyFiles(board),
            (std::set<std::string>{"story.dat", "story.ttl", "story.vir", "story.tmp"}));
  leaveDoor(door, "Test Story");  // this run still shows the old title
  EXPECT_EQ(door.console(), kCopied);
  EXPECT_EQ(titleOfNextRun(board), mainMenuScreen("A New Tale"));
}

TEST(StoryReset, AMissingTemplateLeavesTheStoryButStoresTheTitle) {
  Board board;
  board.write("story.dat", kOldStory);
  DoorRun door(board);
  enterSysopMenu(door);
  startReset(door);
  door.send("Still the old story\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("Still the old story\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kOldStory);
  EXPECT_EQ(board.read("story.ttl"), "Still the old story\r\n");
  leaveDoor(door);
  // The interpreter's messages go to the host's console only.
  EXPECT_EQ(door.console(), "File not found - story.vir\r\n        0 file(s) copied\r\n");
}

// A template that is no file (a device that never ends) is a fault: the
// copy is refused, the sysop is told why, and no title is asked for.
TEST(StoryReset, ATemplateThatIsADeviceIsRefusedAndTheSysopToldWhy) {
  Board board;
  board.write("story.dat", kOldStory);
  fs::create_symlink("/dev/zero", board.path("story.vir"));
  DoorRun door(board);
  enterSysopMenu(door);
  door.send("C");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("C\n\rThe story was not changed: a character device, not a regular "
                      "file.\n\r" +
                      sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kOldStory);
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  leaveDoor(door);
  EXPECT_EQ(door.console(), "Path/File access error - story.vir\r\n        0 file(s) copied\r\n");
}

struct TitleCase {
  const char* name;
  std::string typed;   // before the carriage return
  std::string stored;  // story.ttl afterwards
  std::string shown;   // the title that the next run shows
  friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class ResetTitleTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(ResetTitleTest, StoresTheTitleAsTypedAndTheNextRunReadsItsFirstField) {
  const TitleCase& c = GetParam();
  Board board;
  board.write("story.vir", kTemplate);
  DoorRun door(board);
  enterSysopMenu(door);
  startReset(door);
  door.send(c.typed + "\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable(c.typed + "\r" + sysopMenuScreen()));
  EXPECT_EQ(printable(board.read("story.ttl")), printable(c.stored));
  leaveDoor(door);
  EXPECT_EQ(printable(titleOfNextRun(board)), printable(mainMenuScreen(c.shown)));
}

INSTANTIATE_TEST_SUITE_P(
    Titles, ResetTitleTest,
    ::testing::Values(
        TitleCase{"EnterAlone", "", "\r\n", ""},
        TitleCase{"Comma", "My Story, Book 2", "My Story, Book 2\r\n", "My Story"},
        TitleCase{"QuotedComma", "\"A, B\" C", "\"A, B\" C\r\n", "A, B"},
        TitleCase{"SpacesAround", "  Padded  ", "  Padded  \r\n", "Padded"},
        TitleCase{"ControlBytesKept", "ab\bc\x7f\x1b!", "ab\bc\x7f\x1b!\r\n", "ab\bc\x7f\x1b!"},
        TitleCase{"Byte26EndsTheTitleRead", "Tale\x1a tail", "Tale\x1a tail\r\n", "Tale"},
        // Read back as typed, start-up would find no field before the 26 and fail.
        TitleCase{"OnlySpacesBeforeAByte26", "   \x1a tail", "\r\n", ""},
        TitleCase{"Byte26First", "\x1a", "\r\n", ""}),
    [](const ::testing::TestParamInfo<TitleCase>& p) { return std::string(p.param.name); });

struct AbandonCase {
  const char* name;
  void (*abandon)(DoorRun&);
  std::string console;  // after the copy's lines
  friend void PrintTo(const AbandonCase& c, std::ostream* os) { *os << c.name; }
};

class AbandonedResetTest : public ::testing::TestWithParam<AbandonCase> {};

TEST_P(AbandonedResetTest, KeepsThePreviousTitleAndTheCopiedStory) {
  Board board;
  board.write("story.vir", kTemplate);
  DoorRun door(board);
  enterSysopMenu(door);
  startReset(door);
  door.send("Half a tit");
  door.readUntil("tit");
  GetParam().abandon(door);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), kCopied + GetParam().console);
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  EXPECT_EQ(board.read("story.dat"), kTemplate);
  EXPECT_EQ(titleOfNextRun(board), mainMenuScreen("Test Story"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, AbandonedResetTest,
    ::testing::Values(AbandonCase{"CtrlC", [](DoorRun& door) { door.signal(SIGINT); }, "*Break*"},
                      AbandonCase{"HangUp", [](DoorRun& door) { door.hangUp(); },
                                  "Caller hung up.\r\n"}),
    [](const ::testing::TestParamInfo<AbandonCase>& p) { return std::string(p.param.name); });

TEST(StoryReset, AResetAbandonedByAnErrorKeepsThePreviousTitleAndItsChannel) {
  Board board;
  board.write("story.vir", kTemplate);
  DoorRun door(board);
  enterSysopMenu(door);
  startReset(door);
  // A title past the string limit raises "Illegal function call": the trap
  // takes it, and the title channel stays open.
  // Sent a block at a time and each echo read, so that neither side of the
  // pty fills up.
  const std::string block(1024, 't');
  for (int i = 0; i < 31; ++i) {
    door.send(block);
    EXPECT_EQ(door.readUntil(block), block);
  }
  door.send(block);  // its last byte is the 32,768th
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable(block + mainMenuScreen("Test Story")));
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  // A second reset finds the channel open: the trap is spent, the run ends.
  openSysopMenu(door);
  door.send("C");
  EXPECT_EQ(door.readToEnd(), "C\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), kCopied +
                                "the title would pass 32,767 bytes (Illegal function call)\r\n"
                                "\r\nFile already open in story reset\r\n");
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  EXPECT_EQ(titleOfNextRun(board), mainMenuScreen("Test Story"));
}

// An interpreter that notes its arguments and copies with cp.
void writeInterpreter(const Board& board, const std::string& beforeCopy = "") {
  board.write("interpreter", "#!/bin/sh\nprintf '%s|' \"$@\" >> '" + board.path("arguments") +
                                 "'\n" + beforeCopy +
                                 "set -- $2\ncp \"$2\" \"$3\" 2>/dev/null\necho copied by sh\n");
  ::chmod(board.path("interpreter").c_str(), 0755);
}

TEST(CommandInterpreter, ComspecRunsAsProgramSlashCCommand) {
  Board board;
  writeInterpreter(board);
  board.write("story.dat", kOldStory);
  board.write("story.vir", kTemplate);
  DoorRun door(board, {.environment = {{"COMSPEC", board.path("interpreter")}}});
  enterSysopMenu(door);
  startReset(door);
  door.send("\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kTemplate);
  // A deletion pass over the template: the first record goes.
  door.send("B");
  door.readUntil(kDeleteQuestion);
  door.send("y");
  door.readUntil(kDeleteQuestion);
  door.send("n");
  door.readUntil(kFinalQuestion);
  door.send("y");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("y\n\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), storyRecord("Sysop", ""));
  leaveDoor(door);
  EXPECT_EQ(board.read("arguments"), "/C|copy story.vir story.dat|/C|copy story.tmp story.dat|");
  EXPECT_EQ(door.console(), "copied by sh\ncopied by sh\n");
}

TEST(CommandInterpreter, KeysTypedWhileTheCommandRunsAreLost) {
  Board board;
  writeInterpreter(board, "touch '" + board.path("running") + "'\nsleep 1\n");
  board.write("story.vir", kTemplate);
  DoorRun door(board, {.environment = {{"COMSPEC", board.path("interpreter")}}});
  enterSysopMenu(door);
  door.send("C");
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!board.exists("running") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(board.exists("running"));
  door.send("typed too soon");
  EXPECT_EQ(door.readUntil(kTitlePrompt), "C\n\r" + kTitlePrompt);
  door.send("Kept\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("Kept\r" + sysopMenuScreen()));
  EXPECT_EQ(board.read("story.ttl"), "Kept\r\n");
  leaveDoor(door);
}

TEST(CommandInterpreter, AFailedProgramIsAFailedCopyUnderABoardThatIgnoresSigchld) {
  Board board;
  board.write("story.dat", kOldStory);
  board.write("story.vir", kTemplate);
  board.write("interpreter", "#!/bin/sh\nexit 3\n");
  ::chmod(board.path("interpreter").c_str(), 0755);
  // The BBS starts the door with SIGCHLD ignored, which the door inherits
  // (perl-base is essential on Debian; dash does not pass an ignored SIGCHLD on).
  DoorRun door(board, {.environment = {{"COMSPEC", board.path("interpreter")}},
                       .runner = {"perl", "-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die"}});
  enterSysopMenu(door);
  door.send("C");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("C\n\rThe story was not changed: the copy program ended with status 3.\n\r" +
                      sysopMenuScreen()));
  EXPECT_EQ(board.read("story.dat"), kOldStory);
  leaveDoor(door);
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
}

TEST(CommandInterpreter, AnInterpreterThatCannotStartIsAnIllegalFunctionCall) {
  YARNSPIN_SKIP_UNDER_QEMU(
      "qemu runs posix_spawn's child as a fork, so a program that cannot start is not reported");
  Board board;
  board.write("story.dat", kOldStory);
  board.write("story.vir", kTemplate);
  board.write("not-a-program", "plain text\r\n");  // not executable
  for (const std::string& comspec : {board.path("missing"), board.path("not-a-program")}) {
    DoorRun door(board, {.environment = {{"COMSPEC", comspec}}});
    enterSysopMenu(door);
    door.send("C");
    // The trap takes the error: the main menu, the story and the title as they were.
    EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
              printable("C\n\r" + mainMenuScreen("Test Story")));
    EXPECT_EQ(board.read("story.dat"), kOldStory);
    door.send("D");
    EXPECT_EQ(door.waitExit(), 0);
    EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
    EXPECT_EQ(door.console(), "") << comspec;
  }
  // The same at the end of a deletion pass: nothing is copied.
  DoorRun door(board, {.environment = {{"COMSPEC", board.path("missing")}}});
  enterSysopMenu(door);
  door.send("B");
  door.readUntil(kDeleteQuestion);
  door.send("y");
  door.readUntil(kFinalQuestion);
  door.send("y");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)),
            printable("y\n\r" + mainMenuScreen("Test Story")));
  EXPECT_EQ(board.read("story.dat"), kOldStory);
  EXPECT_EQ(board.read("story.tmp"), "");
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
