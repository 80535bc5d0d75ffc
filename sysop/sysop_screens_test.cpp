// The deletion pass and the story reset on files in memory, with the file
// system failing at each of their writes, closes and renames.
#include "sysop/sysop_screens.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/door_fixture.h"

namespace yarnspin {
namespace {

using Call = test_support::MemoryFileSystem::Call;
using test_support::errorOf;

const std::string kStory =
    "\"Ann\",\"one\"\r\n"
    "\"Bo\",\"two\"\r\n"
    "\"Cy\",\"three\"\r\n";

class DeletionPassTest : public test_support::DoorFixture {
 protected:
  void SetUp() override {
    openLine();
    files.write("story.dat", kStory);
    files.write("story.tmp", "old scratch\r\n");
  }
};

TEST_F(DeletionPassTest, AConfirmedPassLeavesTheKeptRecordsForTheCopy) {
  wire.type("nYnY");
  EXPECT_EQ(deletionPass(channels, commands), Screen::SysopMenu);
  EXPECT_EQ(files.read("story.tmp"), "\"Ann\",\"one\"\r\n\"Cy\",\"three\"\r\n");
  EXPECT_EQ(commands.commands, std::vector<std::string>{"copy story.tmp story.dat"});
  EXPECT_EQ(wire.events, (std::vector<std::string>{"suspend", "resume"}));
}

TEST_F(DeletionPassTest, AFailureWritingTheScratchFileEndsThePassBeforeTheQuestion) {
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    ErrorCode code;
  };
  const Case cases[] = {
      {"DiskFull", {Call::Write, 1, ENOSPC, 0, "story.tmp"}, ErrorCode::DiskFull},
      {"DeviceError", {Call::Write, 1, EIO, 0, "story.tmp"}, ErrorCode::DeviceFault},
      {"CutShort", {Call::Write, 1, ENOSPC, 5, "story.tmp"}, ErrorCode::DiskFull},
      {"CloseFails", {Call::Close, 1, EIO, 0, "story.tmp"}, ErrorCode::DeviceIoError},
      {"NoScratchFile", {Call::Open, 1, EROFS, 0, "story.tmp"}, ErrorCode::PermissionDenied},
  };
  for (const Case& c : cases) {
    channels.closeAll();
    openLine();
    wire.sent.clear();
    wire.typed.clear();
    commands.commands.clear();
    files.clearFaults();
    files.inject(c.fault);
    wire.type("nnnY");
    RunError error = errorOf([&] { deletionPass(channels, commands); });
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_EQ(files.read("story.dat"), kStory) << c.name;
    EXPECT_TRUE(commands.commands.empty()) << c.name;
    EXPECT_EQ(wire.sent.find("Are you satisfied"), std::string::npos) << c.name;
  }
}

class StoryResetTest : public test_support::DoorFixture {
 protected:
  void SetUp() override {
    openLine();
    files.write("story.ttl", "Old Title\r\n");
  }
};

TEST_F(StoryResetTest, TheTitleReplacesTheOldOneWholeOnceEnterComes) {
  wire.type("New\r");
  EXPECT_EQ(storyReset(channels, commands, files), Screen::SysopMenu);
  EXPECT_EQ(commands.commands, std::vector<std::string>{"copy story.vir story.dat"});
  EXPECT_EQ(files.read("story.ttl"), "New\r\n");
  EXPECT_EQ(files.names(), std::vector<std::string>{"story.ttl"});
}

TEST_F(StoryResetTest, AFailureStoringTheTitleKeepsTheOldTitle) {
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    ErrorCode code;
  };
  const Case cases[] = {
      {"DiskFull", {Call::Write, 1, ENOSPC}, ErrorCode::DiskFull},
      {"DeviceError", {Call::Write, 1, EIO}, ErrorCode::DeviceFault},
      {"CloseFails", {Call::Close, 1, EIO}, ErrorCode::DeviceIoError},
      {"SyncFails", {Call::Sync, 1, EIO}, ErrorCode::DeviceFault},
      {"RenameFails", {Call::Rename, 1, EROFS}, ErrorCode::PermissionDenied},
  };
  for (const Case& c : cases) {
    channels.closeAll();
    openLine();
    wire.typed.clear();
    files.clearFaults();
    files.inject(c.fault);
    wire.type("New\r");
    EXPECT_EQ(errorOf([&] { storyReset(channels, commands, files); }).code(), c.code) << c.name;
    EXPECT_EQ(files.read("story.ttl"), "Old Title\r\n") << c.name;
  }
}

}  // namespace
}  // namespace yarnspin
