// SPDX-License-Identifier: MIT
// The story copy survives a kill: story.dat is always the old story or the new one, whole.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;

// A file that the copy is writing beside story.dat, if there is one.
bool copyInProgress(const Board& board) {
  for (const auto& entry : fs::directory_iterator(board.dir())) {
    if (entry.path().filename().string().rfind(".story.dat.", 0) == 0) return true;
  }
  return false;
}

TEST(StoryCopy, AKillDuringTheCopyLeavesTheOldStoryOrTheNewOneWhole) {
  std::string oldStory = storyRecord("Ann Lee", "The old story, short");
  std::string newStory;
  newStory.reserve(48u << 20);
  for (int i = 0; newStory.size() < (48u << 20); ++i) {
    newStory += storyRecord("Sysop", "Template line " + std::to_string(i) +
                                         " of a long story that a reset starts again from");
  }

  int killedMidCopy = 0;
  for (int attempt = 0; attempt < 5 && killedMidCopy == 0; ++attempt) {
    Board board;
    board.write("story.dat", oldStory);
    board.write("story.vir", newStory);
    DoorRun door(board);
    enterSysopMenu(door);
    door.send("C");
    // Kill the door as soon as the new copy shows up beside the story.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!copyInProgress(board) && board.read("story.dat").size() == oldStory.size() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(200us);
    }
    door.signal(SIGKILL);
    while (door.running()) std::this_thread::sleep_for(1ms);

    std::string story = board.read("story.dat");
    EXPECT_TRUE(story == oldStory || story == newStory)
        << "story.dat holds " << story.size() << " bytes, neither the old story nor the new one";
    if (copyInProgress(board)) {
      ++killedMidCopy;  // the half-made copy is still there, and the story untouched
      EXPECT_EQ(story, oldStory);
    }
    EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  }
  EXPECT_GT(killedMidCopy, 0) << "no kill landed while the copy was being written";
}

}  // namespace
}  // namespace yarnspin::testing
