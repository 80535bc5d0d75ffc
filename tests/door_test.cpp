// SPDX-License-Identifier: MIT
// The door coming up: start-up, the title screen, the main menu and the end of the run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/story_nodes.h"
#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

// Pairs the raw bytes of story.ttl with the title the door should take from them. The expected
// menu is built from `shown`, never from `titleFile`, so a row fails if line ends, quotes or
// padding leak into the title.
struct TitleCase {
  const char* name;
  std::string titleFile;  // story.ttl as stored
  // Holds the title without the centring spaces, which mainMenuScreen adds. For the file text `"A,
  // B" C` it is `A, B`: the quotes go, the comma inside them stays, and what follows the closing
  // quote is dropped.
  std::string shown;      // the title as the screen shows it
  // GoogleTest finds this by argument lookup and prints the case's name in a failure message
  // instead of dumping the struct's bytes.
  friend void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }
};

class TitleScreenTest : public ::testing::TestWithParam<TitleCase> {};

// The title has to be on disk before the DoorRun is made, because the door reads story.ttl while
// starting. The first read is compared from its first byte, so stray output ahead of the menu
// fails too.
TEST_P(TitleScreenTest, DrawsTheTitleCentred) {
  Board board;
  board.write("story.ttl", GetParam().titleFile);
  DoorRun door(board);
  EXPECT_EQ(printable(door.readUntil("Enter Choice\n\r")),
            printable(mainMenuScreen(GetParam().shown)));
  door.send("D");
  // The read above stopped at the end of the menu prompt, so all that may remain is the echo of
  // the key and its line end.
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

// Lengths 12 to 15 cover even and odd titles on both sides of a rounding step, 78 leaves no room
// for spaces, and 90 is expected whole, not cut. The last three rows cover where the field ends:
// at a bare comma, at a closing quote, and with outer spaces trimmed. Names become part of the
// test's name, so they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Titles, TitleScreenTest,
    ::testing::Values(TitleCase{"Empty", "\r\n", ""},
                      TitleCase{"Twelve", "Twelve bytes\r\n", "Twelve bytes"},
                      TitleCase{"Thirteen", "Thirteen byte\r\n", "Thirteen byte"},
                      TitleCase{"Fourteen", "Fourteen bytes\r\n", "Fourteen bytes"},
                      TitleCase{"Fifteen", "Fifteen bytes!!\r\n", "Fifteen bytes!!"},
                      TitleCase{"SeventyEight", std::string(78, 'x') + "\r\n",
                                std::string(78, 'x')},
                      TitleCase{"Ninety", std::string(90, 'y') + "\r\n", std::string(90, 'y')},
                      TitleCase{"CommaEndsIt", "My Story, Book 2\r\n", "My Story"},
                      TitleCase{"QuotedKeepsComma", "\"A, B\" C\r\n", "A, B"},
                      TitleCase{"SpacesTrimmed", "   Padded   \r\n", "Padded"}),
    [](const ::testing::TestParamInfo<TitleCase>& p) { return std::string(p.param.name); });

// Checks the helper mainMenuScreen alone, with no door started, since the other tests take their
// expected menus from it. The spaces are 39 less half the length, with a half rounded to the even
// number: 13 gives 6.5, rounded to 6, so 33 spaces; 15 gives 7.5, rounded to 8, so 31.
TEST(MainMenu, TitleCentringFollowsHalfToEven) {
  // 12 and 13 bytes both get 33 spaces, 14 bytes 32 and 15 bytes 31.
  for (auto [length, spaces] :
       {std::pair{12, 33}, {13, 33}, {14, 32}, {15, 31}, {0, 39}, {78, 0}}) {
    std::string screen = mainMenuScreen(std::string(static_cast<std::size_t>(length), 't'));
    std::string line = std::string(static_cast<std::size_t>(spaces), ' ') +
                       std::string(static_cast<std::size_t>(length), 't') + "\r\x1b[36m";
    // The line end in front and the carriage return behind pin the row at both ends. Without the
    // leading one, a row with too many spaces would still contain the expected text and pass.
    EXPECT_NE(screen.find("\n\r" + line), std::string::npos) << length;
  }
}

// An unknown key is not swallowed: it is echoed as it came, followed by a line end and the whole
// menu. Each read stops at the prompt, so the next one starts exactly at the echo of the following
// key.
TEST(MainMenu, UnknownKeysAreEchoedAndRedrawTheScreen) {
  Board board;
  DoorRun door(board);
  std::string screen = mainMenuScreen("Test Story");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), screen);
  door.send("x");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "x\n\r" + screen);
  // Enter as carriage return and line feed is two keys and two redraws.
  door.send("\r\n");
  // Two reads are needed for the one send, as the carriage return and the line feed each bring
  // their own echo and menu.
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "\r\n\r" + screen);
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "\n\n\r" + screen);
  door.send("d");
  EXPECT_EQ(door.readToEnd(), "d\n\r");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

TEST(MainMenu, EndsTheRunWithTheLineClosed) {
  Board board;
  DoorRun door(board);
  // The menu's text is not compared here; reading up to the prompt only makes sure that the door
  // is ready for a key.
  door.readUntil("Enter Choice\n\r");
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
  // The door has let the line go: with the test's own hold released, the
  // caller side sees the hang-up.
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.console(), "");
}

// One way to spoil a working board, with the console line it should lead to. The second error is
// the same in all cases, so the test adds it and the rows leave it out.
struct StartUpFailure {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; what they need
  // comes from the board passed in or from constants. The board is const, yet its files on disk
  // are changed.
  void (*breakBoard)(const Board&);
  // The console's line for the first error; {dir} stands for the board's directory.
  std::string firstError;
  friend void PrintTo(const StartUpFailure& c, std::ostream* os) { *os << c.name; }
};

class StartUpFailureTest : public ::testing::TestWithParam<StartUpFailure> {};

// Puts `thing` in the place of the board's file `name`: a symlink to
// /dev/zero (a device that never ends) or a FIFO that nobody writes.
enum class NotAFile { Zero, Fifo };
// The old file is removed first because both create_symlink and mkfifo fail on a name that exists.
// A failed symlink throws, while a failed mkfifo is only recorded and the test carries on.
void replaceWith(const Board& board, std::string_view name, NotAFile thing) {
  board.remove(name);
  if (thing == NotAFile::Zero) {
    std::filesystem::create_symlink("/dev/zero", board.path(name));
  } else if (::mkfifo(board.path(name).c_str(), 0600) != 0) {
    ADD_FAILURE() << "mkfifo failed";
  }
}

// What a refused speed's report lists.
const std::string kLineSpeeds = "75, 110, 150, 300, 600, 1200, 1800, 2400, 4800, 9600 or 19200";

// Every start-up failure ends the run the same way: the trap's main menu
// finds no caller line, so the report names that second error; the line
// before it tells what went wrong first.
TEST_P(StartUpFailureTest, EndsTheRunWithoutAByteToTheCaller) {
  Board board;
  // The damage must be done before the door is started, or the door could read the good file
  // first.
  GetParam().breakBoard(board);
  DoorRun door(board);
  // The exit status is 0 even after a failed start, so only the console text tells a failure from
  // a normal end.
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.readToEnd(), "");
  // The whole console is compared, so a third error or a key prompt would fail the case. inBoard
  // puts the board's real directory in place of {dir}.
  EXPECT_EQ(door.console(), inBoard(board, GetParam().firstError) +
                                "\r\n\r\nBad file name or number in main menu\r\n");
}

// A missing directory and a missing file share the system's text but differ in the parentheses:
// "Path not found" against "File not found". The port rows follow from joining port, speed and
// ",N,8" without a separator: "COM1" and "2400" become "COM12400,N,8", which is taken as a file
// name, and "COM1:2400" and "2400" ask for speed 24002400. Spaces in a speed are dropped, so "2400
// BPS" is reported as 2400BPS.
INSTANTIATE_TEST_SUITE_P(
    Failures, StartUpFailureTest,
    ::testing::Values(
        StartUpFailure{
            "NoRegInfo", [](const Board& b) { b.remove("reginfo.txt"); },
            "reginfo.txt: {dir}/reginfo.txt: No such file or directory (File not found)"},
        StartUpFailure{"NoLocationFile", [](const Board& b) { b.remove("sysfil.loc"); },
                       "sysfil.loc: {dir}/sysfil.loc: No such file or directory (File not found)"},
        StartUpFailure{"NoTitleFile", [](const Board& b) { b.remove("story.ttl"); },
                       "story.ttl: {dir}/story.ttl: No such file or directory (File not found)"},
        StartUpFailure{"EmptyTitleFile", [](const Board& b) { b.write("story.ttl", ""); },
                       "story.ttl: {dir}/story.ttl (Input past end of file)"},
        StartUpFailure{"EmptyRegInfo", [](const Board& b) { b.write("reginfo.txt", ""); },
                       "reginfo.txt: {dir}/reginfo.txt (Input past end of file)"},
        StartUpFailure{"EmptyLocationFile", [](const Board& b) { b.write("sysfil.loc", ""); },
                       "sysfil.loc: {dir}/sysfil.loc (Input past end of file)"},
        StartUpFailure{"NoDropFile", [](const Board& b) { b.remove("door.sys"); },
                       "door.sys: {dir}/door.sys: No such file or directory (File not found)"},
        // A file that is no file is refused at once, whatever it would give.
        StartUpFailure{"RegInfoIsADevice",
                       [](const Board& b) { replaceWith(b, "reginfo.txt", NotAFile::Zero); },
                       "reginfo.txt: {dir}/reginfo.txt: a character device, not a regular file "
                       "(Path/File access error)"},
        StartUpFailure{"LocationFileIsADevice",
                       [](const Board& b) { replaceWith(b, "sysfil.loc", NotAFile::Zero); },
                       "sysfil.loc: {dir}/sysfil.loc: a character device, not a regular file "
                       "(Path/File access error)"},
        StartUpFailure{"TitleFileIsADevice",
                       [](const Board& b) { replaceWith(b, "story.ttl", NotAFile::Zero); },
                       "story.ttl: {dir}/story.ttl: a character device, not a regular file "
                       "(Path/File access error)"},
        StartUpFailure{"DropFileIsADevice",
                       [](const Board& b) { replaceWith(b, "door.sys", NotAFile::Zero); },
                       "door.sys: {dir}/door.sys: a character device, not a regular file "
                       "(Path/File access error)"},
        StartUpFailure{"TitleFileIsAFifo",
                       [](const Board& b) { replaceWith(b, "story.ttl", NotAFile::Fifo); },
                       "story.ttl: {dir}/story.ttl: a FIFO, not a regular file "
                       "(Path/File access error)"},
        StartUpFailure{"DropFileIsAFifo",
                       [](const Board& b) { replaceWith(b, "door.sys", NotAFile::Fifo); },
                       "door.sys: {dir}/door.sys: a FIFO, not a regular file "
                       "(Path/File access error)"},
        StartUpFailure{
            "MissingSystemDirectory",
            [](const Board& b) { b.write("sysfil.loc", b.dir() + "/nowhere\r\n"); },
            "door.sys: {dir}/nowhere/door.sys: No such file or directory (Path not found)"},
        StartUpFailure{"DropFileOfNineLines",
                       [](const Board& b) {
                         // The standard drop file has the ten lines the door needs, so taking one
                         // off gives the largest count that is still refused.
                         auto lines = Board::dropFileLines();
                         lines.pop_back();
                         b.writeDropFile(lines);
                       },
                       "door.sys: {dir}/door.sys: found 9 lines ending in CR LF, 10 are needed "
                       "(Input past end of file)"},
        StartUpFailure{"DropFileWithLineFeedsOnly",
                       [](const Board& b) {
                         // All ten lines are there, but none ends in CR LF, so the count reported
                         // is 0 and not 10.
                         std::string bytes;
                         for (const std::string& line : Board::dropFileLines())
                           bytes += line + "\n";
                         b.write("door.sys", bytes);
                       },
                       "door.sys: {dir}/door.sys: found 0 lines ending in CR LF, 10 are needed "
                       "(Input past end of file)"},
        StartUpFailure{"DropFileOfOneCrLfLineAndLineFeeds",
                       [](const Board& b) {
                         // Only this first line counts. The ones after it end in a bare line feed,
                         // so the report says 1, with "line" in the singular.
                         std::string bytes = "COM1:\r\n";
                         for (const std::string& line : Board::dropFileLines())
                           bytes += line + "\n";
                         b.write("door.sys", bytes);
                       },
                       "door.sys: {dir}/door.sys: found 1 line ending in CR LF, 10 are needed "
                       "(Input past end of file)"},
        StartUpFailure{"PortCom3",
                       [](const Board& b) { b.writeDropFile(Board::dropFileLines("COM3:")); },
                       "COM3:2400,N,8: a colon may only follow a drive letter (Bad file name)"},
        StartUpFailure{"PortWithoutColon",
                       [](const Board& b) { b.writeDropFile(Board::dropFileLines("COM1")); },
                       "COM12400,N,8: holds a byte that a file name may not hold (Bad file name)"},
        StartUpFailure{"PortWithSpeed",
                       [](const Board& b) { b.writeDropFile(Board::dropFileLines("COM1:2400")); },
                       "COM1: COM1:24002400,N,8: the speed 24002400 is not one the line takes: " +
                           kLineSpeeds + " (Bad file name)"},
        StartUpFailure{
            "Speed38400",
            [](const Board& b) { b.writeDropFile(Board::dropFileLines("COM1:", "38400")); },
            "COM1: COM1:38400,N,8: the speed 38400 is not one the line takes: " + kLineSpeeds +
                " (Bad file name)"},
        StartUpFailure{
            "SpeedWithLetters",
            [](const Board& b) { b.writeDropFile(Board::dropFileLines("COM1:", "2400 BPS")); },
            "COM1: COM1:2400 BPS,N,8: the speed 2400BPS is not one the line takes: " + kLineSpeeds +
                " (Bad file name)"}),
    [](const ::testing::TestParamInfo<StartUpFailure>& p) { return std::string(p.param.name); });

TEST(StartUp, MissingDeviceFailsTheStart) {
  Board board;
  // The drop file stays valid and only the path behind COM1 is wrong, so the start gets as far as
  // opening the line. The same system error that gives "File not found" for a board file gives
  // "Device unavailable" here.
  DoorRun door(board, {.environment = {{"YARNSPIN_COM1", board.dir() + "/no-such-tty"}}});
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(),
            inBoard(board,
                    "COM1: {dir}/no-such-tty: No such file or directory (Device unavailable)"
                    "\r\n\r\nBad file name or number in main menu\r\n"));
}

struct SysfilCase {
  const char* name;
  std::string afterDirectory;  // what follows the board's directory in sysfil.loc
  friend void PrintTo(const SysfilCase& c, std::ostream* os) { *os << c.name; }
};

class SysfilLocTest : public ::testing::TestWithParam<SysfilCase> {};

// Reaching the menu is the proof: had the directory been read wrongly, door.sys would not be found
// and the run would end without a byte to the caller. Unlike door.sys, sysfil.loc may end its line
// with a bare line feed.
TEST_P(SysfilLocTest, FindsTheDropFileInTheDirectoryItNames) {
  Board board;
  board.write("sysfil.loc", board.dir() + GetParam().afterDirectory);
  DoorRun door(board);
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), mainMenuScreen("Test Story"));
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Forms, SysfilLocTest,
                         ::testing::Values(SysfilCase{"LinuxEndedByALineFeed", "\n"},
                                           // DOS form: a trailing backslash is a separator too.
                                           SysfilCase{"DosWithATrailingBackslash", "\\\r\n"}),
                         [](const ::testing::TestParamInfo<SysfilCase>& p) {
                           return std::string(p.param.name);
                         });

TEST(StartUp, ReadsOnlyTheFirstFieldOfEachFile) {
  Board board;
  board.write("reginfo.txt", "pass,word\r\nmore lines\r\n");
  board.write("story.ttl", "\"A, B\" C\r\nsecond line\r\n");
  // The port is in lower case, the speed is empty, and the third value holds quotes, a comma and
  // outer spaces. None of these may stop the start.
  auto lines = Board::dropFileLines("com1:", "", "  Ann \"Lee\", Jr  ");
  // Ten lines are the least the door accepts, not the exact number, so an extra one does no harm.
  lines.push_back("an eleventh line");
  board.writeDropFile(lines);
  DoorRun door(board);
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), mainMenuScreen("A, B"));
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(StartUp, EmptySpeedOpensTheLineAt300) {
  Board board;
  board.writeDropFile(Board::dropFileLines("COM1:", ""));
  DoorRun door(board);
  // The menu shows that the door has opened the line and set its speed; asking for the settings
  // sooner could catch the old ones.
  door.readUntil("Enter Choice\n\r");
  termios tio{};
  // Stops the test on failure, since `tio` would otherwise still hold zeros and the speed check
  // would mean nothing.
  ASSERT_EQ(tcgetattr(door.lineFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), B300);
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(FatalStop, AFailureThatIsNotTheDoorsOwnIsReportedAndEndsTheRunInOrder) {
  // The line's I/O thread cannot start: strace makes the thread's clone fail.
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("the failed clone would be qemu's own thread's, not the door's");
  Board board;
  // Both clone and clone3 are named because the C library may start a thread with either. "1+"
  // makes the first call and those after it fail, so trying again does not help. EAGAIN is the
  // error whose text, "Resource temporarily unavailable", the report shows.
  DoorRun door(board, traced(injecting(board, "clone,clone3", "error=EAGAIN", "1+")));
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.readToEnd(), "");
  // Unlike the failures in the table above, this one does not go on to the main menu, so the
  // second error line is absent.
  EXPECT_EQ(door.console(),
            "\r\nInternal failure (Resource temporarily unavailable) in start-up\r\n");
}

// The door is at the menu when the signal comes. It has to end by itself with status 0 rather than
// be killed by SIGINT, and the caller gets nothing beyond the menu already read.
TEST(FatalStop, HostCtrlCEndsTheRunWithBreak) {
  Board board;
  DoorRun door(board);
  door.readUntil("Enter Choice\n\r");
  door.signal(SIGINT);
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "*Break*");
  EXPECT_EQ(door.readToEnd(), "");
}

}  // namespace
}  // namespace yarnspin::testing

namespace yarnspin::testing {
namespace {

// The same failure as "NoRegInfo", but with a terminal as console: here the prompt for a key
// appears and the run is held open, while the table's cases end without either.
TEST(FatalStop, WaitsForAHostKeyOnATerminalConsole) {
  YARNSPIN_SKIP_UNDER_QEMU("/proc/PID/syscall shows qemu's own calls, not the door's");
  Board board;
  board.remove("reginfo.txt");
  DoorRun door(board, {.consoleIsTerminal = true});
  EXPECT_TRUE(door.consoleShows("Bad file name or number in main menu"));
  EXPECT_TRUE(door.consoleShows("Hit any key to return to system"));
  // The key is typed only once the door is seen waiting for it. Typed sooner, it would not show
  // that the door really stops for the host.
  EXPECT_TRUE(awaitDoorWaiting(door.pid(), Wait::ForAHostKey, 10s))
      << "the door did not wait for the host's key";
  door.typeOnConsole("k");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.readToEnd(), "");
}

// A normal end must not hold the run for a host key, even on a terminal. None is typed here, so
// the door has to exit unaided.
TEST(EndRun, ShowsNothingOnATerminalConsole) {
  Board board;
  DoorRun door(board, {.consoleIsTerminal = true});
  door.readUntil("Enter Choice\n\r");
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

}  // namespace
}  // namespace yarnspin::testing

namespace yarnspin::testing {
namespace {

TEST(MainMenu, LowerCaseChoicesActAsUpperCase) {
  Board board;
  DoorRun door(board);
  const std::string screen = mainMenuScreen("Test Story");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), screen);
  // a: the story reader; an empty story is a cleared screen and the menu again.
  door.send("a");
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "a\n\r\f\r" + screen);
  // b: the line entry, left at once with an asterisk.
  door.send("b");
  // The line entry has no "Enter Choice" prompt, so the read stops at the row of 75 asterisks that
  // closes its heading.
  EXPECT_EQ(door.readUntil(std::string(75, '*') + "\n\r"),
            "b\n\r\f\r\x1b[36m\r\f\r\n\r\n\rEnter input. (to end of asterisks)  ENTER * on a blank "
            "line to end\n\r" +
                std::string(75, '*') + "\n\r");
  door.send("*");
  // The asterisk is echoed without a line end before the menu, unlike a key pressed at the menu
  // itself.
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "*" + screen);
  // c: the password gate.
  door.send("c");
  // The password prompt ends without a line end, so its last word serves as the marker.
  EXPECT_EQ(door.readUntil("Continue"), "c\n\rEnter Password to Continue");
  door.send("nope\r");
  // The text after the prompt starts straight with the refusal, so the typed password is not
  // echoed to the caller. This read also spans the wait that the door makes after a wrong
  // password.
  EXPECT_EQ(door.readUntil("Enter Choice\n\r"), "Wrong Password Input\r" + screen);
  door.send("d");
  EXPECT_EQ(door.readToEnd(), "d\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
