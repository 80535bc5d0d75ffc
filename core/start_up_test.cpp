// SPDX-License-Identifier: MIT
// The classic start-up's first steps on files in memory.
#include "core/start_up.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/fake_host.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

class StartUpTest : public ::testing::Test {
 protected:
  StartUpTest() {
    files.write("reginfo.txt", "secret\r\n");
    files.write("story.ttl", "Test Story\r\n");
  }
  ~StartUpTest() override { door.channels.closeAll(); }

  test_support::MemoryFileSystem files;
  test_support::Wire wire;
  test_support::FakeLineOpener lines{wire};
  test_support::ManualBreak breaks;
  test_support::RecordingConsole console;
  test_support::RecordingCommands commands;
  test_support::VirtualClock clock;
  Door door{Host{files, console, breaks, commands, clock, lines, ComDevices{}}};
};

// The hidden new copies that stopped doors left of the story's files and of
// the sysop gate's state go, and an old story.ttl.new; a hidden file of
// another name stays.
TEST_F(StartUpTest, ClearsWhatStoppedDoorsLeftBehind) {
  for (const char* name :
       {".story.dat.a1B2c3", ".story.tmp.a1B2c3", ".story.ttl.a1B2c3", ".sysop-gate.dat.a1B2c3",
        "story.ttl.new", ".story.dat.a1B2c3d4", ".reginfo.txt.a1B2c3"}) {
    files.write(name, "left");
  }
  openDoorFiles(door, false);
  EXPECT_EQ(files.names(), (std::vector<std::string>{".reginfo.txt.a1B2c3", ".story.dat.a1B2c3d4",
                                                     "reginfo.txt", "story.ttl"}));
  EXPECT_EQ(door.state.storyTitle, "Test Story");
}

}  // namespace
}  // namespace yarnspin
