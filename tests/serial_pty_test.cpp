// SPDX-License-Identifier: MIT
// COM1 on a pseudo-terminal: a line with no modem lines, whose DSR and CTS
// count as on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <thread>

#include "tests/story_nodes.h"
#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

const std::string kMenu = mainMenuScreen("Test Story");
const std::string kMenuEnd = "Enter Choice\n\r";

struct FramingCase {
  const char* name;
  std::string speedLine;
  speed_t speed;
  bool twoStopBits;
};

class PtyFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(PtyFramingTest, OpensTheLineRawAtTheDropFilesSpeedAndFraming) {
  const FramingCase& c = GetParam();
  Board board;
  board.writeDropFile(Board::dropFileLines("COM1:", c.speedLine));
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);

  termios tio{};
  ASSERT_EQ(tcgetattr(door.lineFd(), &tio), 0);
  EXPECT_EQ(cfgetospeed(&tio), c.speed);
  EXPECT_EQ(cfgetispeed(&tio), c.speed);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & PARENB, 0u);
  EXPECT_EQ((tio.c_cflag & CSTOPB) != 0, c.twoStopBits);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u) << "no flow control of the kernel's own";
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY), 0u);
  EXPECT_EQ(tio.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IUCLC), 0u) << "no translation in";
  EXPECT_EQ(tio.c_oflag & OPOST, 0u) << "no translation out";
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);

  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Speeds, PtyFramingTest,
                         ::testing::Values(FramingCase{"At75", "75", B75, true},
                                           FramingCase{"At110", "110", B110, true},
                                           FramingCase{"At150", "150", B150, false},
                                           FramingCase{"At1200", "1200", B1200, false},
                                           FramingCase{"At1800", "1800", B1800, false},
                                           FramingCase{"At9600", "9600", B9600, false},
                                           FramingCase{"At19200", "19200", B19200, false}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(PtyLine, AnInputBurstLongerThanTheQueueIsNotLost) {
  // The pty holds what the receive queue cannot take yet.
  Board board;
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  door.send("B");
  door.readUntil(kLineScreen);
  std::string burst;
  for (int i = 0; i < 3000; ++i) burst.push_back(static_cast<char>('a' + i % 26));
  door.send(burst + "\r");
  EXPECT_EQ(printable(door.readUntil(kLineScreen)), printable(burst + "\r" + kLineScreen));
  door.send("*");
  door.readUntil(kMenuEnd);
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

TEST(PtyLine, ACallerWhoHangsUpEndsTheRunAtOnceWithTheStoredLinesOnDisk) {
  Board board;
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  door.send("B");
  door.readUntil(kLineScreen);
  door.send("kept line\r");
  door.readUntil(kLineScreen);
  auto start = Clock::now();
  door.hangUp();
  EXPECT_EQ(door.waitExit(3s), 0);
  EXPECT_LT(Clock::now() - start, 1500ms);
  EXPECT_EQ(door.console(), "Caller hung up.\r\n");
  EXPECT_EQ(board.read("story.dat"), storyRecord("Ann Lee", "kept line"));
}

// The bytes that process `pid` has read so far (rchar of /proc/PID/io).
long long bytesRead(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string field;
  long long count = -1;
  while (in >> field) {
    if (field == "rchar:") in >> count;
  }
  return count;
}

TEST(PtyLine, LinesThatCameBeforeTheHangUpAreStored) {
  // The caller pastes lines and hangs up. A pty's hang-up drops the input
  // still in the kernel, so the caller hangs up once the door has read it
  // all: every line the door received before the hang-up is stored.
  Board board;
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kMenuEnd), kMenu);
  door.send("B");
  door.readUntil(kLineScreen);
  std::string paste, story;
  for (int n = 1; n <= 30; ++n) {
    paste += "line " + std::to_string(n) + "\r";
    story += storyRecord("Ann Lee", "line " + std::to_string(n));
  }
  const long long before = bytesRead(door.pid());
  ASSERT_GE(before, 0);
  door.send(paste);
  // Read by the door: it has read as many bytes, and the pty holds none.
  auto readByTheDoor = [&] {
    int unread = -1;
    return bytesRead(door.pid()) >= before + static_cast<long long>(paste.size()) &&
           ioctl(door.lineFd(), TIOCINQ, &unread) == 0 && unread == 0;
  };
  auto deadline = Clock::now() + 5s;
  while (!readByTheDoor() && Clock::now() < deadline) std::this_thread::sleep_for(100us);
  door.hangUp();
  EXPECT_EQ(door.waitExit(3s), 0);
  EXPECT_EQ(door.console(), "Caller hung up.\r\n");
  EXPECT_EQ(board.read("story.dat"), story);
}

TEST(PtyLine, AWakeUpOfTheIoThreadThatCannotBeWrittenIsALineFailure) {
  // strace fails every wake-up of the line's I/O thread, the first at the
  // open: the line cannot work, and the run ends as for a caller who has
  // gone. The I/O thread is still stopped at the end without one.
  YARNSPIN_SKIP_WITHOUT_STRACE();
  Board board;
  DoorRun door(board, traced({"-f", "-P", "anon_inode:[eventfd]", "-e",
                              "inject=write:error=EIO:when=1+"}));
  EXPECT_EQ(door.waitExit(10s), 0);
  EXPECT_EQ(door.console(), "Caller hung up (line failed).\r\n");
  EXPECT_EQ(door.readToEnd(), "");
}

TEST(PtyLine, ADeviceThatIsNotATerminalFailsTheStart) {
  Board board;
  DoorRun door(board, {.environment = {{"YARNSPIN_COM1", "/dev/null"}}});
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(),
            "COM1: /dev/null: Inappropriate ioctl for device (Device unavailable)\r\n"
            "\r\nBad file name or number in main menu\r\n");
}

// A story whose first page is far more than a pty holds.
void writeLongStory(const Board& board) {
  std::string story;
  for (int i = 0; i < 30; ++i) story += storyRecord("Ann", std::string(5000, 'a'));
  board.write("story.dat", story);
}

// The bytes that process `pid` has handed to write calls so far (wchar of
// /proc/PID/io), or -1 once it is gone.
long bytesWrittenBy(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == "wchar:") return value;
  }
  return -1;
}

// The door sends the reader's first page to a caller who reads nothing
// more, until every queue below it is full: it has written more than its
// transmit queue holds, and all its threads sleep in the middle of a page
// far longer than a pty holds.
void startReadingToACallerWhoStoppedReading(DoorRun& door) {
  door.readUntil("Enter Choice\n\r");
  const long writtenBefore = bytesWrittenBy(door.pid());
  door.send("A");
  const auto deadline = Clock::now() + 5s;
  while (bytesWrittenBy(door.pid()) - writtenBefore <= 1024 && Clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(awaitDoorWaiting(door.pid(), Wait::OnTheLine, 10s))
      << "the door never waited for the caller";
}

TEST(PtyLine, HostBreakWhileTheCallerReadsNothingEndsAfterTheDrainLimit) {
  Board board;
  writeLongStory(board);
  DoorRun door(board);
  ASSERT_NO_FATAL_FAILURE(startReadingToACallerWhoStoppedReading(door));
  const long writtenBefore = bytesWrittenBy(door.pid());
  auto start = Clock::now();
  door.signal(SIGINT);
  // What the door writes after the break: a pty that kept room without saying
  // so (its writer is woken only when the other end reads) takes what was
  // queued, and then there is nothing left to wait for.
  long writtenAfter = writtenBefore;
  while (door.running()) {
    long now = bytesWrittenBy(door.pid());
    if (now >= 0) writtenAfter = now;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(door.waitExit(10s), 0);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  // The queued output is given its five seconds, unless the line took all of
  // it at once (more than the break's own wake-ups of a few bytes).
  if (writtenAfter - writtenBefore <= 64) {
    EXPECT_GE(waited, 4900ms);
  }
  EXPECT_LT(waited, 7000ms);
  EXPECT_EQ(door.console(), "*Break*");
}

TEST(PtyLine, ASecondHostBreakEndsTheRunAtOnce) {
  Board board;
  writeLongStory(board);
  DoorRun door(board);
  ASSERT_NO_FATAL_FAILURE(startReadingToACallerWhoStoppedReading(door));
  const long sleeps = sleepsOfDoorThread(door.pid());
  door.signal(SIGINT);
  // The first break woke the door, which now waits for the queued output.
  ASSERT_TRUE(awaitDoorWaitingAgain(door.pid(), sleeps, Wait::OnTheLine, 10s))
      << "the door did not take the break";
  auto start = Clock::now();
  door.signal(SIGINT);
  EXPECT_EQ(door.waitExit(3s), 0);
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(door.console(), "*Break*");
}

}  // namespace
}  // namespace yarnspin::testing
