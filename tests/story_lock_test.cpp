// SPDX-License-Identifier: MIT
// Another program holds the story's lock (a sysop's copy program that hangs
// under a pass, a tool of the sysop's): a door that waits for it ends with
// the call, at once, and gives a line up after 30 s, telling the caller. A
// sysop's door that waits for its copy program ends with the call too, and
// leaves the program holding the lock until it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// The story's lock, held by the test as another program would hold it
// (an open file description's write lock) for as long as this lives.
class HeldStoryLock {
 public:
  explicit HeldStoryLock(const Board& board)
      : fd_(::open(board.path("story.dat").c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock request = {};
    request.l_type = F_WRLCK;
    request.l_whence = SEEK_SET;
    held_ = fd_ && ::fcntl(fd_.get(), F_OFD_SETLK, &request) == 0;
  }
  bool held() const { return held_; }
  void release() { fd_.reset(); }

 private:
  UniqueFd fd_;
  bool held_ = false;
};

// A host-mode door on an inherited socket, as Synchronet starts one, for
// the caller `name` on node `node`.
DoorOptions onSocket(const Board& board,
                     std::map<std::string, std::optional<std::string>> environment = {},
                     const std::string& node = "1", const std::string& name = "Ann Lee") {
  const std::string drop = "node" + node + "/door32.sys";
  board.writeNested(drop, door32Sys({.handle = "3", .name = name, .node = node}));
  return {.carrier = Carrier::UnixSocket,
          .arguments = {"--fd", "3", board.path(drop)},
          .doorFd = 3,
          .environment = std::move(environment)};
}

// Once the door's thread waits in fcntl for the story's lock: the wait
// costs no CPU.
void expectWaitingForTheLock(const DoorRun& door, const Board& board) {
  if (std::getenv("YARNSPIN_UNDER_QEMU")) return;  // /proc shows qemu's own calls
  ASSERT_TRUE(awaitDoorWaitingForLockOn(door.pid(), board.path("story.dat"), 10s))
      << "the door's thread is not waiting for the story's lock";
  long before = cpuTicksOf(door.pid());
  std::this_thread::sleep_for(1s);
  // A wait that looked again and again would use about 100 ticks here.
  EXPECT_LE(cpuTicksOf(door.pid()) - before, 3) << "ticks of CPU while waiting for the lock";
}

struct CallEndCase {
  const char* name;
  std::function<void(DoorRun&, Wait)> end;  // once the door is at the wait
  std::string logged;
};

const std::vector<CallEndCase>& callEnds() {
  static const std::vector<CallEndCase> cases = {
      {"SIGHUP", [](DoorRun& door, Wait wait) { door.signal(SIGHUP, wait); },
       "Caller hung up (hang-up signal)."},
      {"SIGTERM", [](DoorRun& door, Wait wait) { door.signal(SIGTERM, wait); },
       "Stopped by the host (terminate signal)."},
      {"SIGINT", [](DoorRun& door, Wait wait) { door.signal(SIGINT, wait); }, "*Break*"},
      {"CallerHangsUp", [](DoorRun& door, Wait) { door.hangUp(); },
       "Caller hung up (connection closed)."},
  };
  return cases;
}

// The run ends in order, soon after the call's end, with nothing stored.
void expectEndedInOrder(DoorRun& door, const HostBoard& board, const CallEndCase& c,
                        const std::string& story) {
  const auto ended = std::chrono::steady_clock::now();
  c.end(door, Wait::ForALock);
  EXPECT_EQ(door.waitExit(10s), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - ended, 3s) << "the door waited for the lock";
  EXPECT_EQ(printable(board.read("story.dat")), printable(story));
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, c.logged);
}

TEST(StoryLockWait, TheCallsEndEndsAStoresWaitForTheLock) {
  for (const CallEndCase& c : callEnds()) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    const std::string story = storyRecord("Bo", "before");
    board.write("story.dat", story);
    HeldStoryLock held(board);
    ASSERT_TRUE(held.held());
    DoorRun door(board, visitOn(board, kSocketLine));
    ASSERT_TRUE(expectTitle(door));
    door.send("B");
    EXPECT_EQ(printable(door.readUntil(hostScreen(kRuler))), printable(hostScreen(kEntryStart)));
    door.send("held line\r");
    EXPECT_EQ(door.readUntil("held line"), "held line");
    expectWaitingForTheLock(door, board);
    expectEndedInOrder(door, board, c, story);
  }
}

// The reset waits for the lock with the caller's line suspended for its
// copy: the line's I/O thread still sees the caller go.
TEST(StoryLockWait, TheCallsEndEndsAResetsWaitForTheLock) {
  for (const CallEndCase& c : callEnds()) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    const std::string story = storyRecord("Bo", "before");
    board.write("story.dat", story);
    board.write("story.vir", storyRecord("New", "start"));
    HeldStoryLock held(board);
    ASSERT_TRUE(held.held());
    DoorRun door(board, visitOn(board, kSocketLine));
    ASSERT_TRUE(expectTitle(door));
    door.send("C");
    door.readUntil(kPasswordPrompt);
    door.send("secret\r");
    door.readUntil(kChoicePrompt);
    door.send("C");
    EXPECT_EQ(door.readUntil("C\n\r"), "C\n\r");
    expectWaitingForTheLock(door, board);
    expectEndedInOrder(door, board, c, story);
    EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  }
}

// The lock held for longer than the door waits: after 30 s the caller reads
// that the line was not stored, the log says why, and the door goes on.
TEST(StoryLockWait, AStoreGivesUpAfterThirtySecondsAndTheDoorGoesOn) {
  HostBoard board;
  const std::string story = storyRecord("Bo", "before");
  board.write("story.dat", story);
  HeldStoryLock held(board);
  ASSERT_TRUE(held.held());
  DoorRun door(board, visitOn(board, kSocketLine));
  ASSERT_TRUE(expectTitle(door));
  door.send("B");
  door.readUntil(hostScreen(kRuler));
  // The door's wait starts after the Enter is sent, perhaps before its echo
  // is read: the 30 s are counted from the send.
  const auto sent = std::chrono::steady_clock::now();
  door.send("lost line\r");
  EXPECT_EQ(door.readUntil("lost line"), "lost line");
  expectWaitingForTheLock(door, board);
  EXPECT_EQ(printable(door.readUntil(kPause, 60s)),
            printable("\n\rYour line was not stored; the sysop has been told.\n\r" + kPause));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 30s);
  EXPECT_EQ(board.read("story.dat"), story);
  std::vector<LogLine> log = door.logLines();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].text, "The line was not stored: story.dat: " + board.realDir() +
                             "/story.dat: the lock was busy for 30 s (Permission denied)");

  // Once the lock is free, the caller's next line is stored.
  held.release();
  door.send("k");
  door.readUntil(kChoicePrompt);
  door.send("B");
  door.readUntil(hostScreen(kRuler));
  door.send("next line\r");
  door.readUntil(hostScreen(kRuler));
  EXPECT_EQ(board.read("story.dat"), story + storyRecord("Ann Lee", "next line"));
  door.send("*");
  door.readUntil(kChoicePrompt);
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
}

// A copy program (COMSPEC) that notes its pid and its descriptors, then
// waits for the test to let it go (a line through a FIFO) before it copies
// with cp, which rewrites the target in place.
class HangingCopyProgram {
 public:
  explicit HangingCopyProgram(const Board& board) : board_(board) {
    const std::string gate = board.path("gate");
    EXPECT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    board.write("interpreter", "#!/bin/sh\nls -l /proc/self/fd > '" + board.path("fds") +
                                   "'\necho $$ > '" + board.path("pid.new") + "'\nmv '" +
                                   board.path("pid.new") + "' '" + board.path("pid") +
                                   "'\nread go < '" + gate + "'\nset -- $2\ncp \"$2\" \"$3\"\n");
    ::chmod(board.path("interpreter").c_str(), 0755);
  }
  HangingCopyProgram(const HangingCopyProgram&) = delete;
  HangingCopyProgram& operator=(const HangingCopyProgram&) = delete;
  // A program left waiting by a failed test is let go.
  ~HangingCopyProgram() {
    if (pid_ == 0 && board_.exists("pid")) pid_ = std::stoi(board_.read("pid"));
    if (running()) letGo();
  }

  std::string path() const { return board_.path("interpreter"); }

  // The program's pid, once it has started (0 when it did not within 10 s).
  pid_t awaitStart() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!board_.exists("pid") && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    if (board_.exists("pid")) pid_ = std::stoi(board_.read("pid"));
    return pid_;
  }

  // Whether it runs still (once ended, it may wait as a zombie for a
  // reaper: the door that started it is gone).
  bool running() const {
    if (pid_ <= 0) return false;
    std::vector<ThreadStatus> threads = threadsOf(pid_);
    return !threads.empty() && threads.front().state != 'Z';
  }

  // Its open descriptors (but the directory ls lists them from), each with
  // what it names.
  std::map<int, std::string> descriptors() const {
    std::map<int, std::string> named;
    std::istringstream lines(board_.read("fds"));
    for (std::string line; std::getline(lines, line);) {
      std::string::size_type arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      std::string::size_type number = line.rfind(' ', arrow - 1) + 1;
      std::string target = line.substr(arrow + 4);
      if (target.starts_with("/proc/")) continue;
      named[std::stoi(line.substr(number, arrow - number))] = target;
    }
    return named;
  }

  // Sends the line that it waits for.
  void letGo() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    UniqueFd gate;
    // A FIFO opens for writing only once its reader is there.
    while (!gate && std::chrono::steady_clock::now() < deadline) {
      gate.reset(::open(board_.path("gate").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (!gate) std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(gate) << "the copy program does not read its FIFO";
    ASSERT_EQ(::write(gate.get(), "go\n", 3), 3);
  }

  // Waits until it has ended; false when it runs on past 10 s.
  bool awaitEnd() const {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(2ms);
    }
    return !running();
  }

 private:
  const Board& board_;
  pid_t pid_ = 0;
};

// The sysop confirms a deletion pass whose copy program hangs, and the call
// ends: the door ends in order at once and leaves the program running, with
// the story's lock. Another node's line waits for the lock meanwhile, and is
// stored after the copy once the program has ended.
TEST(CopyProgramWait, TheCallsEndEndsTheWaitAndTheProgramKeepsTheLock) {
  for (const CallEndCase& c : callEnds()) {
    SCOPED_TRACE(c.name);
    HostBoard board;
    const std::string kept = storyRecord("Bo", "kept");
    board.write("story.dat", kept + storyRecord("Cy", "deleted"));
    HangingCopyProgram program(board);
    DoorRun sysop(board, onSocket(board, {{"COMSPEC", program.path()}}));
    ASSERT_TRUE(expectTitle(sysop));
    sysop.send("C");
    sysop.readUntil(kPasswordPrompt);
    sysop.send("secret\r");
    sysop.readUntil(kChoicePrompt);
    sysop.send("B");
    sysop.readUntil(kDeleteQuestion);
    sysop.send("n");
    sysop.readUntil(kDeleteQuestion);
    sysop.send("y");
    sysop.readUntil(kFinalQuestion);
    sysop.send("y");
    EXPECT_EQ(sysop.readUntil("y\n\r"), "y\n\r");
    const pid_t copying = program.awaitStart();
    ASSERT_GT(copying, 0) << "the copy program did not start";
    // The program has its standard streams (no caller's line among them) and
    // the story's open file, nothing else of the door's.
    std::map<int, std::string> descriptors = program.descriptors();
    EXPECT_EQ(descriptors.size(), 4u);
    EXPECT_EQ(descriptors[0], "/dev/null");
    EXPECT_EQ(descriptors[1], board.realDir() + "/fds");  // ls's output
    EXPECT_EQ(descriptors[2], board.realDir() + "/yarnspin.log");
    EXPECT_EQ(descriptors[3], board.realDir() + "/story.dat");
    // The sysop's door waits for the program at no cost (/proc shows qemu's
    // own calls under qemu-user).
    if (!std::getenv("YARNSPIN_UNDER_QEMU")) {
      ASSERT_TRUE(awaitDoorWaiting(sysop.pid(), Wait::ForAProgram, 10s))
          << "the sysop's door is not waiting for the copy program "
          << static_cast<long>(copying) << ": " << doorThreadCall(sysop.pid());
      long before = cpuTicksOf(sysop.pid());
      std::this_thread::sleep_for(1s);
      EXPECT_LE(cpuTicksOf(sysop.pid()) - before, 3)
          << "ticks of CPU while waiting for the program";
    }

    // Another node's caller types a line, whose store waits for the lock.
    DoorRun other(board, onSocket(board, {}, "2", "Di Node"));
    ASSERT_TRUE(expectTitle(other));
    other.send("B");
    other.readUntil(hostScreen(kRuler));
    other.send("waiting line\r");
    EXPECT_EQ(other.readUntil("waiting line"), "waiting line");
    expectWaitingForTheLock(other, board);

    const auto ended = std::chrono::steady_clock::now();
    c.end(sysop, Wait::ForAProgram);
    EXPECT_EQ(sysop.waitExit(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 3s) << "the door waited for the program";
    std::vector<LogLine> log;
    for (const LogLine& line : sysop.logLines()) {
      if (line.node == 1) log.push_back(line);
    }
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].text, "The copy program " + program.path() +
                               " still runs after the call's end; it holds the lock of story.dat "
                               "until it ends.");
    EXPECT_EQ(log[1].text, c.logged);

    // The program still runs and holds the lock: the other node still waits.
    EXPECT_TRUE(program.running());
    expectWaitingForTheLock(other, board);
    EXPECT_EQ(board.read("story.dat"), kept + storyRecord("Cy", "deleted"));

    program.letGo();
    EXPECT_TRUE(program.awaitEnd());
    EXPECT_EQ(printable(other.readUntil(hostScreen(kRuler))),
              printable("\r" + hostScreen(kLineScreen)));
    EXPECT_EQ(board.read("story.dat"), kept + storyRecord("Di Node", "waiting line"));
    other.send("*");
    other.readUntil(kChoicePrompt);
    other.send("D");
    EXPECT_EQ(other.waitExit(), 0);
  }
}

}  // namespace
}  // namespace yarnspin::testing
