// The deletion pass and the story reset on files in memory, with the file
// system failing at each of their writes, closes and renames.
#include "sysop/sysop_screens.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "channels/file_replacement.h"
#include "story/story_file.h"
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

TEST_F(DeletionPassTest, AFailureWritingTheScratchFileIsShownAndEndsThePassBeforeTheQuestion) {
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    std::string why;
  };
  // The kept records go out when the walk ends; the scratch file is the
  // second file the pass opens.
  const Case cases[] = {
      {"DiskFull", {Call::Write, 1, ENOSPC}, "disk full"},
      {"DeviceError", {Call::Write, 1, EIO}, "device fault"},
      {"CutShort", {Call::Write, 1, ENOSPC, 5}, "disk full"},
      {"NoScratchFile", {Call::Open, 2, EROFS}, "permission denied"},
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
    EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu) << c.name;
    EXPECT_TRUE(wire.sent.ends_with("The story was not changed: " + c.why + ".\n\r")) << c.name;
    EXPECT_EQ(wire.sent.find("Are you satisfied"), std::string::npos) << c.name;
    EXPECT_EQ(files.read("story.dat"), kStory) << c.name;
    EXPECT_TRUE(commands.commands.empty()) << c.name;
    EXPECT_EQ(files.read("story.tmp"), "old scratch\r\n") << c.name;
    EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.tmp"})) << c.name;
  }
}

TEST_F(DeletionPassTest, AFailedPassLeavesItsFilesFreeForTheSysopsNextChoice) {
  // A scratch file that cannot be made, and kept records long enough to be
  // written out while the walk is under way.
  const std::string longRecord = "\"Di\",\"" + std::string(30000, 'x') + "\"\r\n";
  const std::string longStory = longRecord + longRecord + longRecord + kStory;
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    std::string story;
    std::string keys;  // the answers that reach the failure
    std::string why;
  };
  const Case cases[] = {
      {"NoScratchFile", {Call::Open, 2, EROFS}, kStory, "", "permission denied"},
      {"DiskFullDuringTheWalk", {Call::Write, 1, ENOSPC}, longStory, "nnn", "disk full"},
  };
  for (const Case& c : cases) {
    files.write("story.dat", c.story);
    wire.sent.clear();
    files.clearFaults();
    files.inject(c.fault);
    wire.type(c.keys);
    EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu) << c.name;
    ASSERT_TRUE(wire.sent.ends_with("The story was not changed: " + c.why + ".\n\r")) << c.name;
    EXPECT_EQ(wire.sent.find("Are you satisfied"), std::string::npos) << c.name;
    // The sysop chooses the pass again: it runs as if the first had not been.
    files.clearFaults();
    commands.commands.clear();
    wire.type(c.story == kStory ? "nnnY" : "nnnnnnY");
    EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu) << c.name;
    EXPECT_EQ(commands.commands, std::vector<std::string>{"copy story.tmp story.dat"}) << c.name;
    EXPECT_EQ(files.read("story.tmp"), c.story) << c.name;
  }
}

TEST_F(DeletionPassTest, AScratchFileThatCannotBeMadeDurableRunsNoCopy) {
  files.inject({Call::Sync, 1, EIO});
  wire.type("nYnY");
  EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu);
  EXPECT_TRUE(wire.sent.ends_with("The story was not changed: device fault.\n\r"));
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

TEST_F(StoryResetTest, AFailureStoringTheTitleIsShownAndKeepsTheOldTitle) {
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    std::string why;
  };
  const Case cases[] = {
      {"DiskFull", {Call::Write, 1, ENOSPC}, "disk full"},
      {"DeviceError", {Call::Write, 1, EIO}, "device fault"},
      {"SyncFails", {Call::Sync, 1, EIO}, "device fault"},
      {"RenameFails", {Call::Rename, 1, EROFS}, "permission denied"},
  };
  for (const Case& c : cases) {
    channels.closeAll();
    openLine();
    wire.typed.clear();
    wire.sent.clear();
    files.clearFaults();
    files.inject(c.fault);
    files.write("story.ttl", "Old Title\r\n");
    wire.type("New\r");
    EXPECT_EQ(storyReset(channels, commands, files), Screen::SysopMenu) << c.name;
    EXPECT_TRUE(wire.sent.ends_with("New\rThe title was not changed: " + c.why + ".\n\r"))
        << c.name;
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

// A door stopped dead at every write, sync and rename of a pass and of a
// reset: the story is the old one or the new one, whole, the title one line,
// and the next start-up finds nothing of the stopped door's to clear away
// that it does not clear.
class SysopCrashTest : public test_support::DoorFixture {
 protected:
  // Runs `operation` on fresh files for each moment of `call` until it runs
  // to its end; `check(stopped)` says what is wrong with the files after each
  // run, stopped or (the last) run to its end.
  template <typename Operation, typename Check>
  void sweep(Call call, Operation operation, Check check) {
    for (int nth = 1; nth < 40; ++nth) {
      channels.closeAll();
      for (const std::string& name : files.names()) files.remove(name);
      files.recover();
      files.write("story.dat", kStory);
      files.write("story.vir", "\"Sysop\",\"Once\"\r\n");
      files.write("story.ttl", "Old Title\r\n");
      openLine();
      wire.typed.clear();
      files.crashAt(call, nth);
      try {
        operation();
      } catch (const RunError&) {
        // the stopped door's screen ends in an error; the files tell the rest
      }
      bool stopped = files.crashed();
      files.recover();
      channels.closeAll();
      EXPECT_EQ(check(stopped), "") << (stopped ? "stopped at call " : "ran to its end: ") << nth;
      removeLeftovers(files);
      for (const std::string& name : files.names()) {
        EXPECT_NE(name[0], '.') << name << " left after a stop at call " << nth;
      }
      if (!stopped) return;
    }
    ADD_FAILURE() << "the operation never ran to its end";
  }

  // The copy of `source` over story.dat that a host's interpreter would make,
  // on the same files.
  Failure copyOverStory(const std::string& source) {
    FileReplacement copy(files, "story.dat");
    Failure failed = copy.create();
    if (!failed) {
      std::string bytes = files.read(source);
      failed = copy.file().write(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (!failed) failed = copy.commit();
    return failed;
  }
};

TEST_F(SysopCrashTest, APassStoppedAnywhereLeavesTheOldStoryOrTheNewOne) {
  const std::string kept = "\"Ann\",\"one\"\r\n\"Cy\",\"three\"\r\n";
  commands.effect = [this](std::string_view) { return copyOverStory("story.tmp"); };
  for (Call call : {Call::Write, Call::Sync, Call::Rename}) {
    sweep(
        call,
        [&] {
          wire.type("nYnY");
          deletionPass(channels, commands, files);
        },
        [&](bool stopped) {
          std::string story = files.read("story.dat");
          if (story == kept || (stopped && story == kStory)) return std::string();
          return "story.dat: " + story;
        });
  }
}

TEST_F(SysopCrashTest, AResetStoppedAnywhereLeavesAWholeStoryAndAOneLineTitle) {
  commands.effect = [this](std::string_view) { return copyOverStory("story.vir"); };
  for (Call call : {Call::Write, Call::Sync, Call::Rename}) {
    sweep(
        call,
        [&] {
          wire.type("New\r");
          storyReset(channels, commands, files);
        },
        [&](bool stopped) {
          std::string story = files.read("story.dat");
          std::string title = files.read("story.ttl");
          if (story != kStory && story != "\"Sysop\",\"Once\"\r\n") return "story.dat: " + story;
          if (title != "Old Title\r\n" && title != "New\r\n") return "story.ttl: " + title;
          if (title == "New\r\n" && story == kStory)
            return std::string("a new title on the old story");
          if (!stopped && title != "New\r\n") return std::string("a whole reset kept the title");
          return std::string();
        });
  }
}

}  // namespace
}  // namespace yarnspin
