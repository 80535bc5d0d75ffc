// SPDX-License-Identifier: MIT
// Another program holds the story's lock (a sysop's copy program that hangs
// under a pass, a tool of the sysop's): a door that waits for it ends with
// the call, at once, and gives a line up after 30 s, telling the caller.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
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
  std::function<void(DoorRun&)> end;
  std::string logged;
};

const std::vector<CallEndCase>& callEnds() {
  static const std::vector<CallEndCase> cases = {
      {"SIGHUP", [](DoorRun& door) { door.signal(SIGHUP, Wait::ForALock); },
       "Caller hung up (hang-up signal)."},
      {"SIGTERM", [](DoorRun& door) { door.signal(SIGTERM, Wait::ForALock); },
       "Stopped by the host (terminate signal)."},
      {"SIGINT", [](DoorRun& door) { door.signal(SIGINT, Wait::ForALock); }, "*Break*"},
      {"CallerHangsUp", [](DoorRun& door) { door.hangUp(); },
       "Caller hung up (connection closed)."},
  };
  return cases;
}

// The run ends in order, soon after the call's end, with nothing stored.
void expectEndedInOrder(DoorRun& door, const HostBoard& board, const CallEndCase& c,
                        const std::string& story) {
  const auto ended = std::chrono::steady_clock::now();
  c.end(door);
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
  door.send("lost line\r");
  EXPECT_EQ(door.readUntil("lost line"), "lost line");
  const auto entered = std::chrono::steady_clock::now();
  expectWaitingForTheLock(door, board);
  EXPECT_EQ(printable(door.readUntil(kPause, 60s)),
            printable("\n\rYour line was not stored; the sysop has been told.\n\r" + kPause));
  EXPECT_GE(std::chrono::steady_clock::now() - entered, 30s);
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

}  // namespace
}  // namespace yarnspin::testing
