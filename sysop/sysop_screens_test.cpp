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
  EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu);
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
  // The kept records go out when the walk ends; the scratch file is the
  // second file the pass opens.
  const Case cases[] = {
      {"DiskFull", {Call::Write, 1, ENOSPC}, ErrorCode::DiskFull},
      {"DeviceError", {Call::Write, 1, EIO}, ErrorCode::DeviceFault},
      {"CutShort", {Call::Write, 1, ENOSPC, 5}, ErrorCode::DiskFull},
      {"NoScratchFile", {Call::Open, 2, EROFS}, ErrorCode::PermissionDenied},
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
    RunError error = errorOf([&] { deletionPass(channels, commands, files); });
    EXPECT_EQ(error.code(), c.code) << c.name;
    EXPECT_EQ(files.read("story.dat"), kStory) << c.name;
    EXPECT_TRUE(commands.commands.empty()) << c.name;
    EXPECT_EQ(wire.sent.find("Are you satisfied"), std::string::npos) << c.name;
    EXPECT_EQ(files.read("story.tmp"), "old scratch\r\n") << c.name;
    EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.tmp"})) << c.name;
  }
}

TEST_F(DeletionPassTest, AScratchFileThatCannotBeMadeDurableRunsNoCopy) {
  files.inject({Call::Sync, 1, EIO});
  wire.type("nYnY");
  EXPECT_EQ(errorOf([&] { deletionPass(channels, commands, files); }).code(),
            ErrorCode::DeviceFault);
  EXPECT_TRUE(commands.commands.empty());
  EXPECT_EQ(files.read("story.dat"), kStory);
  EXPECT_EQ(files.read("story.tmp"), "old scratch\r\n");
  EXPECT_FALSE(files.locked("story.dat"));
}

TEST_F(DeletionPassTest, ACopyThatFailsIsShownToTheSysopAndTheStoryStaysAsItWas) {
  commands.effect = [](std::string_view) -> Failure {
    return RunError(ErrorCode::DiskFull,
                    {"story.dat", "/mem/story.dat", "No space left on device", ENOSPC});
  };
  wire.type("nnnY");
  EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu);
  const std::string question = "Are you satisfied with your changes? (Y/N)\rY\n\r";
  std::string::size_type at = wire.sent.find(question);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(wire.sent.substr(at + question.size()), "The story was not changed: disk full.\n\r");
  EXPECT_EQ(files.read("story.dat"), kStory);
  EXPECT_EQ(files.read("story.tmp"), kStory);  // the kept records, as after any answer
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
  EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.ttl"}));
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
      {"SyncFails", {Call::Sync, 1, EIO}, ErrorCode::DeviceFault},
      {"RenameFails", {Call::Rename, 1, EROFS}, ErrorCode::PermissionDenied},
  };
  for (const Case& c : cases) {
    channels.closeAll();
    openLine();
    wire.typed.clear();
    files.clearFaults();
    files.inject(c.fault);
    files.write("story.ttl", "Old Title\r\n");
    wire.type("New\r");
    EXPECT_EQ(errorOf([&] { storyReset(channels, commands, files); }).code(), c.code) << c.name;
    EXPECT_EQ(files.read("story.ttl"), "Old Title\r\n") << c.name;
    EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.ttl"})) << c.name;
  }
}

TEST_F(StoryResetTest, ACopyThatFailsAsksForNoTitleAndKeepsTheOldOne) {
  commands.effect = [](std::string_view) -> Failure {
    return RunError(ErrorCode::PermissionDenied, {"story.dat", "", "Read-only file system", EROFS});
  };
  wire.type("New\r");
  EXPECT_EQ(storyReset(channels, commands, files), Screen::SysopMenu);
  EXPECT_EQ(wire.sent, "The story was not changed: permission denied.\n\r");
  EXPECT_EQ(files.read("story.ttl"), "Old Title\r\n");
  EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.ttl"}));
  EXPECT_FALSE(channels.isOpen(5));
}

}  // namespace
}  // namespace yarnspin
