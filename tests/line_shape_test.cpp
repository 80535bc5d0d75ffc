// SPDX-License-Identifier: MIT
// The shape of the door's work on the caller's line, counted by the kernel
// (or, for a socket's sends, by strace) and exact on any machine: write
// calls per screen, reads and wake-ups per key, and no wake-up at all while
// the door waits.
#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// The line's I/O thread, by the name the door gives it.
const std::string kIoThread = "yarnspin-line";

// The door's calls, from /proc/PID/io: syscr and syscw count read and write
// calls of every thread, wchar every byte handed to a write (the 8 bytes of
// an eventfd wake-up among them).
struct Calls {
  long reads = 0;
  long writes = 0;
  long bytesWritten = 0;
};

// Of the whole process, or with `tid` of that one thread only.
Calls callsOf(pid_t pid, const std::string& tid = "") {
  std::ifstream in("/proc/" + std::to_string(pid) + (tid.empty() ? "" : "/task/" + tid) + "/io");
  Calls calls;
  std::string key;
  long value = 0;
  while (in >> key >> value) {
    if (key == "syscr:") calls.reads = value;
    if (key == "syscw:") calls.writes = value;
    if (key == "wchar:") calls.bytesWritten = value;
  }
  return calls;
}

// The switches of the door's own thread and of the line's I/O thread (a
// sanitizer's threads of its own are left out).
struct Switches {
  long door = 0;
  long doorSleeps = 0;  // voluntary switches only
  long io = -1;
};

// A missing I/O thread fails the test.
Switches switchesOf(pid_t pid) {
  Switches switches;
  std::vector<ThreadStatus> threads = threadsOf(pid);
  if (!threads.empty()) {
    switches.door = threads[0].switches;
    switches.doorSleeps = threads[0].voluntary;
  }
  for (const ThreadStatus& thread : threads) {
    if (thread.name == kIoThread) switches.io = thread.switches;
  }
  if (switches.io < 0) ADD_FAILURE() << "the door has no thread named " << kIoThread;
  return switches;
}

// The thread id of the I/O thread, "" when there is none.
std::string ioThreadOf(pid_t pid) {
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  for (const auto& entry : std::filesystem::directory_iterator(task)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == kIoThread) return entry.path().filename().string();
  }
  return "";
}

// Returns once the door's thread waits on its line again and every thread
// sleeps: every call they made has returned and been counted.
void awaitAsleep(pid_t pid) {
  ASSERT_TRUE(awaitDoorWaiting(pid, Wait::OnTheLine, 10s))
      << "the door did not settle; its thread: " << doorThreadCall(pid);
}

void quit(DoorRun& door) {
  door.send("D");
  door.readToEnd();
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(LineShape, AScreenUnder512BytesIsOneWriteWithoutAWakeUp) {
  Board board;
  DoorRun door(board);
  door.readUntil(kChoicePrompt);
  awaitAsleep(door.pid());
  Calls before = callsOf(door.pid());
  Switches quietBefore = switchesOf(door.pid());
  constexpr int kRedraws = 20;
  long bytes = 0;
  for (int i = 0; i < kRedraws; ++i) {
    door.send("x");  // a key the menu does not know: its echo and the menu again
    bytes += static_cast<long>(door.readUntil(kChoicePrompt).size());
    awaitAsleep(door.pid());
  }
  Calls after = callsOf(door.pid());
  EXPECT_GT(bytes / kRedraws, 300);
  EXPECT_LT(bytes / kRedraws, 512);
  EXPECT_EQ(after.writes - before.writes, kRedraws);
  EXPECT_EQ(after.bytesWritten - before.bytesWritten, bytes) << "bytes besides the screens";
  EXPECT_EQ(switchesOf(door.pid()).io, quietBefore.io) << "the I/O thread woke";
  quit(door);
}

// Reader pages of 23 lines of one length; each page is written in as few
// calls as the 512-byte transmit queue allows.
struct PageCase {
  std::size_t lineLength;
  std::size_t pageBytes;  // the form feed line, 23 lines, the pause
  long writesPerPage;
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.pageBytes << "-byte pages"; }
};

class ReaderPageShape : public ::testing::TestWithParam<PageCase> {};

TEST_P(ReaderPageShape, APageIsAsFewWritesAsTheQueueAllows) {
  const PageCase& c = GetParam();
  Board board;
  std::string story;
  for (int i = 0; i < 3 * 23; ++i) story += storyRecord("Ann", std::string(c.lineLength, 'a'));
  board.write("story.dat", story);
  DoorRun door(board);
  door.readUntil(kChoicePrompt);
  door.send("A");
  door.readUntil(kPause);
  for (int page = 2; page <= 3; ++page) {
    awaitAsleep(door.pid());
    Calls before = callsOf(door.pid());
    door.send(" ");
    std::string shown = door.readUntil(kPause);
    awaitAsleep(door.pid());
    Calls after = callsOf(door.pid());
    EXPECT_EQ(shown.size(), c.pageBytes);
    EXPECT_EQ(after.writes - before.writes, c.writesPerPage) << "page " << page;
    EXPECT_EQ(after.bytesWritten - before.bytesWritten, static_cast<long>(shown.size()));
  }
  door.send(" ");
  door.readUntil(kChoicePrompt);
  quit(door);
}

INSTANTIATE_TEST_SUITE_P(Lines, ReaderPageShape,
                         ::testing::Values(PageCase{10, 303, 1}, PageCase{30, 763, 2},
                                           PageCase{45, 1108, 3}),
                         [](const auto& p) {
                           return "LinesOf" + std::to_string(p.param.lineLength) + "Bytes";
                         });

// Host mode's streams have no modem lines: a page leaves in one write,
// whatever its length, where the 512-byte queue of a serial line needs
// three. Standard input and output (a pty, pipes) are counted by the kernel.
class StreamPageShape : public ::testing::TestWithParam<CallerLine> {};

// A story of three pages of 23 lines of 45 bytes.
void writeThreePages(const Board& board) {
  std::string story;
  for (int i = 0; i < 3 * 23; ++i) story += storyRecord("Ann", std::string(45, 'a'));
  board.write("story.dat", story);
}

TEST_P(StreamPageShape, APageIsOneWrite) {
  Board board;
  writeThreePages(board);
  DoorRun door(board, visitOn(board, GetParam()));
  ASSERT_TRUE(startVisit(door));
  door.send("A");
  door.readUntil(door.wire(kPause));
  for (int page = 2; page <= 3; ++page) {
    awaitAsleep(door.pid());
    Calls before = callsOf(door.pid());
    door.send(" ");
    std::string shown = door.readUntil(door.wire(kPause));
    awaitAsleep(door.pid());
    Calls after = callsOf(door.pid());
    EXPECT_GT(shown.size(), 1100u);
    EXPECT_EQ(after.writes - before.writes, 1) << "page " << page;
    EXPECT_EQ(after.bytesWritten - before.bytesWritten, static_cast<long>(shown.size()));
  }
  door.send(" ");
  door.readUntil(door.wire(kChoicePrompt));
  quit(door);
}

INSTANTIATE_TEST_SUITE_P(Streams, StreamPageShape, ::testing::Values(kStdioLine, kPipesLine),
                         callerLineName);

// The sizes of the sends (sendto, sendmsg) on descriptor `fd`, in order, in
// strace's log of them.
std::vector<long> sendsOn(const std::string& log, int fd) {
  static const std::regex whole(R"(^(\d+) +(sendto|sendmsg)\((\d+),.* = (\d+)$)");
  static const std::regex begun(R"(^(\d+) +(sendto|sendmsg)\((\d+),.*<unfinished \.\.\.>$)");
  static const std::regex ended(R"(^(\d+) +<\.\.\. (sendto|sendmsg) resumed>.* = (\d+)$)");
  std::ifstream in(log);
  std::map<std::string, int> unfinished;  // the descriptor of a call left unfinished, by thread
  std::vector<long> sizes;
  for (std::string text; std::getline(in, text);) {
    std::smatch parts;
    if (std::regex_match(text, parts, whole)) {
      if (std::stoi(parts[3]) == fd) sizes.push_back(std::stol(parts[4]));
    } else if (std::regex_match(text, parts, begun)) {
      unfinished[parts[1]] = std::stoi(parts[3]);
    } else if (std::regex_match(text, parts, ended)) {
      if (unfinished[parts[1]] == fd) sizes.push_back(std::stol(parts[3]));
    }
  }
  return sizes;
}

// How many of the sends `sizes`, one after the other on the stream from its
// start, carry bytes of the stream's [from, to).
int sendsOver(const std::vector<long>& sizes, long from, long to) {
  int count = 0;
  long at = 0;
  for (long size : sizes) {
    if (at < to && at + size > from) ++count;
    at += size;
  }
  return count;
}

// On a socket /proc counts no sends: strace follows the door and logs them.
class SocketPageShape : public ::testing::TestWithParam<CallerLine> {};

TEST_P(SocketPageShape, APageIsOneSend) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's");
  Board board;
  writeThreePages(board);
  const std::string log = board.path("sends.trace");
  DoorOptions options = traced({"-f", "-s", "0", "-e", "trace=sendto,sendmsg", "-e", "signal=none"},
                               log, visitOn(board, GetParam()));
  DoorRun door(board, options);
  // Every byte from the stream's start is read and counted: the telnet
  // offers, the title and the menu, the first page.
  long received = static_cast<long>(door.readUntil(kChoicePrompt).size());
  if (door.telnet()) door.send(kAcceptOffers);
  door.send("A");
  received += static_cast<long>(door.readUntil(door.wire(kPause)).size());
  std::vector<std::pair<long, long>> pages;  // where the second and third pages lie
  for (int page = 2; page <= 3; ++page) {
    door.send(" ");
    long size = static_cast<long>(door.readUntil(door.wire(kPause)).size());
    EXPECT_GT(size, 1100);
    pages.emplace_back(received, received + size);
    received += size;
  }
  door.send(" ");
  door.readUntil(door.wire(kChoicePrompt));
  door.send("D");
  door.readToEnd();
  ASSERT_EQ(door.waitExit(), 0);
  std::vector<long> sizes = sendsOn(log, DoorOptions{}.doorFd);
  ASSERT_FALSE(sizes.empty()) << "no sends in strace's log";
  for (const auto& [from, to] : pages) {
    EXPECT_EQ(sendsOver(sizes, from, to), 1) << "the page at byte " << from;
  }
}

INSTANTIATE_TEST_SUITE_P(Sockets, SocketPageShape,
                         ::testing::Values(kSocketLine, kTelnetLine, kTcpLine), callerLineName);

TEST(LineShape, AnEchoedKeyIsOneReadOneWriteAndOneWakeUpOfTheDoorsThread) {
  Board board;
  DoorRun door(board);
  door.readUntil(kChoicePrompt);
  door.send("B");
  door.readUntil(kLineScreen);
  awaitAsleep(door.pid());
  const std::string doorThread = std::to_string(door.pid());
  const std::string ioThread = ioThreadOf(door.pid());
  ASSERT_NE(ioThread, "") << "the door has no thread named " << kIoThread;
  Calls before = callsOf(door.pid());
  Calls doorBefore = callsOf(door.pid(), doorThread);
  Calls ioBefore = callsOf(door.pid(), ioThread);
  Switches switchesBefore = switchesOf(door.pid());
  constexpr int kKeys = 20;
  for (int i = 0; i < kKeys; ++i) {
    std::string key(1, static_cast<char>('a' + i));
    door.send(key);
    EXPECT_EQ(door.readUntil(key), key);
    awaitAsleep(door.pid());
  }
  Calls after = callsOf(door.pid());
  Calls doorAfter = callsOf(door.pid(), doorThread);
  Calls ioAfter = callsOf(door.pid(), ioThread);
  Switches switchesAfter = switchesOf(door.pid());
  EXPECT_EQ(after.reads - before.reads, kKeys);
  EXPECT_EQ(after.writes - before.writes, kKeys);
  EXPECT_EQ(after.bytesWritten - before.bytesWritten, kKeys);
  // The door's thread reads each key and writes its echo itself, and waits
  // for each key (it sleeps at least once a key; how often the kernel makes
  // it sleep besides is the machine's doing). A hand-over from the I/O
  // thread would wake that thread and cost it a read a key.
  EXPECT_EQ(doorAfter.reads - doorBefore.reads, kKeys);
  EXPECT_EQ(doorAfter.writes - doorBefore.writes, kKeys);
  EXPECT_EQ(ioAfter.reads, ioBefore.reads);
  EXPECT_EQ(ioAfter.writes, ioBefore.writes);
  EXPECT_GE(switchesAfter.doorSleeps - switchesBefore.doorSleeps, kKeys);
  EXPECT_EQ(switchesAfter.io, switchesBefore.io) << "the I/O thread woke";
  door.send("*");
  door.readUntil(kChoicePrompt);
  quit(door);
}

TEST(LineShape, TheDoorsThreadsDoNotWakeWhileTheyWait) {
  Board board;
  std::string story;
  for (int i = 0; i < 30; ++i) story += storyRecord("Ann", "a line");
  board.write("story.dat", story);
  DoorRun door(board);
  auto watch = [&](const char* point) {
    awaitAsleep(door.pid());
    Switches before = switchesOf(door.pid());
    Calls callsBefore = callsOf(door.pid());
    std::this_thread::sleep_for(500ms);
    Switches after = switchesOf(door.pid());
    EXPECT_EQ(after.door, before.door) << "the door's thread woke at the " << point;
    EXPECT_EQ(after.io, before.io) << "the I/O thread woke at the " << point;
    EXPECT_EQ(callsOf(door.pid()).reads, callsBefore.reads) << point;
  };
  door.readUntil(kChoicePrompt);
  watch("main menu");
  door.send("A");
  door.readUntil(kPause);
  watch("reader's pause");
  door.send(" ");
  door.readUntil(kPause);
  door.send(" ");
  door.readUntil(kChoicePrompt);
  door.send("B");
  door.readUntil(kLineScreen);
  watch("line entry");
  door.send("*");
  door.readUntil(kChoicePrompt);
  door.send("C");
  door.readUntil(kPasswordPrompt);
  watch("password prompt");
  door.send("secret\r");
  door.readUntil(kChoicePrompt);
  watch("sysop menu");
  door.send("D");
  door.readUntil(kChoicePrompt);
  quit(door);
}

}  // namespace
}  // namespace yarnspin::testing
