// SPDX-License-Identifier: MIT
// The deletion pass and the story reset on files in memory, with the file
// system failing at each of their writes, closes and renames.
#include "sysop/sysop_screens.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/appending_file.h"
#include "files/file_replacement.h"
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

// Each wait of the gate on the caller's line, with what had been flushed to
// the line and what the board's gate file held when it began; the clock
// moves to the wait's end.
class PasswordGateTest : public test_support::DoorFixture {
 protected:
  struct Wait {
    milliseconds length;
    std::string flushed;
    std::string gateFile;
  };
  void SetUp() override {
    openLine();
    wire.onUse = [this](std::string_view what) {
      if (what != "receiveBy") return;
      std::size_t flushed = wire.flushes.empty() ? 0 : wire.flushes.back();
      auto length = std::chrono::duration_cast<milliseconds>(wire.deadlines.back() - clock.now());
      waits.push_back(
          {length, wire.sent.substr(0, flushed), files.read(std::string(kGateStateFile))});
      clock.sleepFor(length);  // nothing is typed until the deadline
    };
  }
  Screen answer(const std::string& typed) {
    wire.type(typed + "\r");
    return passwordGate(channels, "secret", clock, gate, wrongAnswers);
  }
  test_support::VirtualClock clock;
  BoardGate gate{files, clock, console, 4};
  int wrongAnswers = 0;
  std::vector<Wait> waits;
};

const std::string kPrompt = "Enter Password to Continue";

int countOf(const std::string& text, const std::string& part) {
  int count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}
const std::string kRefusal = "Wrong Password Input\r";

TEST_F(PasswordGateTest, ARefusalIsCountedThenToldThenCostsTwoSeconds) {
  EXPECT_EQ(answer("guess"), Screen::MainMenu);
  EXPECT_EQ(wire.sent, kPrompt + kRefusal);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_EQ(waits[0].length, milliseconds(2000));
  EXPECT_EQ(waits[0].flushed, kPrompt + kRefusal);  // on the line before the wait
  EXPECT_NE(waits[0].gateFile.find("failure "), std::string::npos);
  // Another door's refusal holds the board's turn: this one waits for it,
  // told nothing, and has been counted before it waits.
  BoardGate(files, clock, console, 9).answer(false);
  wire.sent.clear();
  waits.clear();
  EXPECT_EQ(answer("guess"), Screen::MainMenu);
  ASSERT_EQ(waits.size(), 2u);
  EXPECT_EQ(waits[0].length, milliseconds(2000));
  EXPECT_EQ(waits[0].flushed.find("Wrong"), std::string::npos);
  EXPECT_EQ(countOf(waits[0].gateFile, "failure "), 3);  // the first, the other door's, this
  EXPECT_TRUE(waits[1].flushed.ends_with(kRefusal));
}

TEST_F(PasswordGateTest, TheRightPasswordOpensAtOnceAndTheThirdRefusalOfACallEndsIt) {
  EXPECT_EQ(answer("secret"), Screen::SysopMenu);
  EXPECT_TRUE(waits.empty());
  EXPECT_EQ(answer("guess"), Screen::MainMenu);
  EXPECT_EQ(answer("secret"), Screen::SysopMenu);
  EXPECT_EQ(answer("guess"), Screen::MainMenu);
  wire.sent.clear();
  wire.type("guess\r");
  try {
    passwordGate(channels, "secret", clock, gate, wrongAnswers);
    ADD_FAILURE() << "the call goes on";
  } catch (const CallerGone& gone) {
    EXPECT_EQ(gone.reason, kTooManyGuesses);
  }
  EXPECT_EQ(wire.sent, kPrompt + kRefusal);  // told, as the others were
}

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

TEST_F(DeletionPassTest, TheScratchFileIsAsReadableAsTheStory) {
  // Whatever story.tmp was before, or when there was none: it holds the
  // story, with every writer's name.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> scratch;  // story.tmp's bits before, if any
  };
  for (const Case& c : {Case{"AnOpenScratchFile", 0644}, Case{"NoScratchFile", std::nullopt}}) {
    channels.closeAll();
    openLine();
    files.remove("story.tmp");
    if (c.scratch) {
      files.write("story.tmp", "old scratch\r\n");
      files.open("story.tmp", OpenMode::ReadWrite).orThrow()->setPermissions(*c.scratch);
    }
    files.open("story.dat", OpenMode::ReadWrite).orThrow()->setPermissions(0600);
    wire.type("nnnY");
    EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu) << c.name;
    EXPECT_EQ(files.read("story.tmp"), kStory) << c.name;
    EXPECT_EQ(files.status("story.tmp").orThrow()->permissions, 0600u) << c.name;
  }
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

TEST_F(DeletionPassTest, AnUnconfirmedPassStillSaysThatStoryTmpCouldNotBeWritten) {
  struct Case {
    const char* name;
    test_support::MemoryFileSystem::Fault fault;
    std::string why;
  };
  // story.tmp is made durable and renamed into place after the answer.
  const Case cases[] = {
      {"SyncFails", {Call::Sync, 1, EIO}, "device fault"},
      {"RenameFails", {Call::Rename, 1, EROFS}, "permission denied"},
  };
  for (const Case& c : cases) {
    wire.sent.clear();
    files.clearFaults();
    files.inject(c.fault);
    wire.type("nYnN");
    EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu) << c.name;
    EXPECT_TRUE(wire.sent.ends_with("(Y/N)\rN\n\rThe story was not changed: " + c.why + ".\n\r"))
        << c.name;
    EXPECT_EQ(files.read("story.tmp"), "old scratch\r\n") << c.name;
    EXPECT_EQ(files.read("story.dat"), kStory) << c.name;
  }
  EXPECT_TRUE(commands.commands.empty());
}

TEST_F(DeletionPassTest, TheListingAndThePassRunAfterAnErrorThatLeftTheirFilesOpen) {
  // An empty story ends either with "Input past end of file", which the trap
  // takes to the main menu with the story (and the pass's scratch file) open.
  auto listing = [&] {
    wire.type("x");
    return storyListing(channels);
  };
  auto pass = [&] {
    wire.type("nnnY");
    return deletionPass(channels, commands, files);
  };
  struct Case {
    const char* name;
    std::function<Screen()> first;
    std::function<Screen()> next;
  };
  const Case cases[] = {
      {"ListingThenListing", listing, listing},
      {"PassThenPass", pass, pass},
      {"PassThenListing", pass, listing},
  };
  for (const Case& c : cases) {
    files.write("story.dat", "");
    wire.typed.clear();
    EXPECT_EQ(errorOf(c.first).code(), ErrorCode::InputPastEndOfFile) << c.name;
    files.write("story.dat", kStory);
    wire.typed.clear();
    EXPECT_EQ(c.next(), Screen::SysopMenu) << c.name;
  }
}

// Other doors wait for the story's lock to store a line: while it is held,
// nothing is sent to the caller, nor does the line wait for the caller's
// terminal (a flush, a suspension that drains it).
class StoryLockTest : public test_support::DoorFixture {
 protected:
  void SetUp() override {
    openLine();
    files.write("story.dat", kStory);
    files.write("story.ttl", "Old Title\r\n");
    wire.onUse = [this](std::string_view what) {
      if (files.locked("story.dat")) underLock.emplace_back(what);
    };
  }
  std::vector<std::string> underLock;
};

TEST_F(StoryLockTest, NothingReachesTheCallerWhileAPassOrAResetHoldsTheStory) {
  const auto copyFails = [](std::string_view) -> Failure {
    return RunError(ErrorCode::DiskFull, {"story.dat", "", "No space left on device", ENOSPC});
  };
  struct Case {
    const char* name;
    std::string keys;
    std::optional<test_support::MemoryFileSystem::Fault> fault;
    std::function<Failure(std::string_view)> copy;
    bool reset;
  };
  const Case cases[] = {
      {"PassCopied", "nYnY", {}, {}, false},
      {"PassCopyFails", "nYnY", {}, copyFails, false},
      {"PassScratchFails",
       "nYnY",
       test_support::MemoryFileSystem::Fault{Call::Rename, 1, EROFS},
       {},
       false},
      {"PassNotConfirmed",
       "nYnN",
       test_support::MemoryFileSystem::Fault{Call::Rename, 1, EROFS},
       {},
       false},
      {"ResetCopied", "New\r", {}, {}, true},
      {"ResetCopyFails", "New\r", {}, copyFails, true},
  };
  for (const Case& c : cases) {
    underLock.clear();
    wire.typed.clear();
    wire.sent.clear();
    files.clearFaults();
    if (c.fault) files.inject(*c.fault);
    bool copiedUnderLock = true;
    commands.effect = [&](std::string_view command) -> Failure {
      copiedUnderLock = copiedUnderLock && files.locked("story.dat");
      // A copy program is handed the story's locked file, to keep it locked.
      EXPECT_EQ(commands.heldLocks.back(), "story.dat") << c.name;
      return c.copy ? c.copy(command) : std::nullopt;
    };
    wire.type(c.keys);
    Screen next =
        c.reset ? storyReset(channels, commands, files) : deletionPass(channels, commands, files);
    EXPECT_EQ(next, Screen::SysopMenu) << c.name;
    EXPECT_EQ(underLock, std::vector<std::string>{}) << c.name;
    EXPECT_TRUE(copiedUnderLock) << c.name;
    EXPECT_FALSE(files.locked("story.dat")) << c.name;
  }
}

// Another program keeps the story's lock (shared, so that the pass can
// still walk the story): a pass or a reset waits for it, 30 s at most, and
// then changes nothing and says why; a call that ends meanwhile ends the
// wait.
TEST_F(StoryLockTest, APassOrAResetKeptFromTheStoryForTheWholeWaitChangesNothing) {
  struct Case {
    const char* name;
    std::string keys;
    bool reset;
    bool callEnds;
  };
  const Case cases[] = {
      {"PassConfirmed", "nYnY", false, false},
      {"PassNotConfirmed", "nYnN", false, false},
      {"Reset", "New\r", true, false},
      {"PassWhenTheCallerHangsUp", "nYnY", false, true},
      {"ResetWhenTheCallerHangsUp", "New\r", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::VirtualClock clock;
    test_support::ManualCallEnd ends;
    if (c.callEnds) ends.gone = "Caller hung up (connection closed).";
    files.useClock(clock);
    files.endCallsWith(ends);
    files.holdLock("story.dat", LockKind::Shared);
    channels.closeAll();
    openLine();
    wire.typed.clear();
    wire.sent.clear();
    commands.commands.clear();
    wire.type(c.keys);
    const Instant start = clock.now();
    auto run = [&] {
      return c.reset ? storyReset(channels, commands, files)
                     : deletionPass(channels, commands, files);
    };
    if (c.callEnds) {
      EXPECT_THROW(run(), CallerGone);
      EXPECT_EQ(clock.now(), start);
    } else {
      EXPECT_EQ(run(), Screen::SysopMenu);
      EXPECT_TRUE(wire.sent.ends_with("The story was not changed: the lock was busy for 30 s.\n\r"))
          << wire.sent;
      EXPECT_EQ(clock.now() - start, kLockWaitLimit);
    }
    EXPECT_TRUE(commands.commands.empty());
    EXPECT_EQ(files.read("story.dat"), kStory);
    EXPECT_EQ(files.read("story.ttl"), "Old Title\r\n");
    EXPECT_EQ(files.names(), (std::vector<std::string>{"story.dat", "story.ttl"}));
    files.releaseLock("story.dat");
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
  EXPECT_FALSE(isOpen(5));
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

  // Runs `operation` on fresh files with the power cut at each of its calls
  // in turn until it runs to its end; `check` says what is wrong with what
  // the disk kept, told whether the operation ran to its end (and so told
  // the sysop that it was done).
  template <typename Operation, typename Check>
  void cutSweep(Operation operation, Check check) {
    for (int nth = 1; nth < 200; ++nth) {
      channels.closeAll();
      files.recover();
      files.clearFaults();
      for (const std::string& name : files.names()) ASSERT_FALSE(files.remove(name));
      ASSERT_FALSE(files.syncDirectory("."));
      files.write("story.dat", kStory);
      files.write("story.vir", "\"Sysop\",\"Once\"\r\n");
      files.write("story.ttl", "Old Title\r\n");
      openLine();
      wire.typed.clear();
      wire.sent.clear();
      files.crashAt(Call::Any, nth);
      try {
        operation();
      } catch (const RunError&) {
      }
      bool ranToItsEnd = !files.crashed();
      channels.closeAll();
      files.cutPower();
      EXPECT_EQ(check(ranToItsEnd), "") << "the power cut at call " << nth;
      if (ranToItsEnd) return;
    }
    ADD_FAILURE() << "the operation never ran to its end";
  }

  // The copy of `source` over story.dat that a host's interpreter would make,
  // on the same files, and what it tells.
  CommandResult copyOverStory(const std::string& source) {
    FileReplacement copy(files, "story.dat");
    Failure failed = copy.create();
    if (!failed) {
      std::string bytes = files.read(source);
      failed = copy.file().write(
          std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    if (!failed) failed = copy.commit();
    return {failed, failed && copy.replaced()};
  }
};

// Each file that a pass or a reset puts in place has its directory synced
// after the rename: the pass's story.tmp, the copy's story.dat and the
// reset's story.ttl. A failed sync of story.tmp leaves the story as it was;
// a file system that cannot sync a directory at all lets the work go on.
TEST_F(SysopCrashTest, EachReplacementTellsAFailedSyncOfItsDirectory) {
  const std::string kept = "\"Ann\",\"one\"\r\n\"Cy\",\"three\"\r\n";
  const std::string question = "Are you satisfied with your changes? (Y/N)\rY\n\r";
  const std::string titlePrompt = "What Is the Title for the New Story?\n\r";
  struct Case {
    const char* name;
    bool reset;  // else a deletion pass
    int nth;     // which directory sync fails: the first file put in place, or the second
    int error;
    std::string told;  // what follows the sysop's last key
    std::size_t copies;
  };
  const Case cases[] = {
      {"PassScratchFile", false, 1, EIO, "The story was not changed: device fault.\n\r", 0},
      {"PassNotSupported", false, 1, EINVAL, "", 1},
      {"ResetNotSupported", true, 1, ENOTSUP, "", 1},
      {"ResetTitleNotSupported", true, 2, EINVAL, "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channels.closeAll();
    files.clearFaults();
    files.write("story.dat", kStory);
    files.write("story.vir", "\"Sysop\",\"Once\"\r\n");
    files.write("story.ttl", "Old Title\r\n");
    openLine();
    wire.sent.clear();
    wire.typed.clear();
    commands.commands.clear();
    commands.effect = [&](std::string_view) {
      return copyOverStory(c.reset ? "story.vir" : "story.tmp");
    };
    files.inject({Call::SyncDirectory, c.nth, c.error});
    const int syncsBefore = files.calls(Call::SyncDirectory);
    if (c.reset) {
      wire.type("New\r");
      EXPECT_EQ(storyReset(channels, commands, files), Screen::SysopMenu);
      EXPECT_EQ(wire.sent, titlePrompt + "New\r" + c.told);
      EXPECT_EQ(files.read("story.ttl"), "New\r\n");
    } else {
      wire.type("nYnY");
      EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu);
      std::string::size_type at = wire.sent.find(question);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(wire.sent.substr(at + question.size()), c.told);
      EXPECT_EQ(files.read("story.tmp"), kept);
    }
    EXPECT_EQ(commands.commands.size(), c.copies);
    EXPECT_GE(files.calls(Call::SyncDirectory) - syncsBefore, c.nth) << "the sync never came";
  }
}

// A replacement that fails after its rename (its directory's sync, its
// close) has put the new file in place: the sysop is told that the change
// was made and that a power cut may undo it, and the reset whose copy stands
// goes on to its title.
TEST_F(SysopCrashTest, AFailureAfterTheRenameTellsTheChangeMade) {
  const std::string kept = "\"Ann\",\"one\"\r\n\"Cy\",\"three\"\r\n";
  const std::string fresh = "\"Sysop\",\"Once\"\r\n";
  const std::string question = "Are you satisfied with your changes? (Y/N)\rY\n\r";
  const std::string titlePrompt = "What Is the Title for the New Story?\n\r";
  const std::string storyChanged = "The story was changed, but a power cut may undo it: ";
  const std::string titleChanged = "The title was changed, but a power cut may undo it: ";
  enum class Failing { PassCopy, ResetCopy, Title };
  struct Case {
    const char* name;
    Failing failing;
    test_support::MemoryFileSystem::Fault fault;  // armed at the failing file's rename
    // What the sysop reads: after the last key in a pass, all of it in a reset.
    std::string told;
  };
  const test_support::MemoryFileSystem::Fault syncFails{Call::SyncDirectory, 1, EIO};
  const test_support::MemoryFileSystem::Fault closeFails{Call::Close, 1, EIO};
  const Case cases[] = {
      {"PassCopySync", Failing::PassCopy, syncFails, storyChanged + "device fault.\n\r"},
      {"PassCopyClose", Failing::PassCopy, closeFails, storyChanged + "device I/O error.\n\r"},
      {"ResetCopySync", Failing::ResetCopy, syncFails,
       storyChanged + "device fault.\n\r" + titlePrompt + "New\r"},
      {"ResetCopyClose", Failing::ResetCopy, closeFails,
       storyChanged + "device I/O error.\n\r" + titlePrompt + "New\r"},
      {"TitleSync", Failing::Title, syncFails,
       titlePrompt + "New\r" + titleChanged + "device fault.\n\r"},
      {"TitleClose", Failing::Title, closeFails,
       titlePrompt + "New\r" + titleChanged + "device I/O error.\n\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    channels.closeAll();
    files.clearFaults();
    files.write("story.dat", kStory);
    files.write("story.vir", fresh);
    files.write("story.ttl", "Old Title\r\n");
    ASSERT_FALSE(files.remove("story.tmp"));
    openLine();
    wire.sent.clear();
    wire.typed.clear();
    const bool reset = c.failing != Failing::PassCopy;
    auto armAtNextRename = [&] { files.before(Call::Rename, 1, [&] { files.inject(c.fault); }); };
    commands.effect = [&](std::string_view) {
      if (c.failing != Failing::Title) armAtNextRename();
      CommandResult copied = copyOverStory(reset ? "story.vir" : "story.tmp");
      if (c.failing == Failing::Title) armAtNextRename();  // the title's is the next
      return copied;
    };
    if (reset) {
      wire.type("New\r");
      EXPECT_EQ(storyReset(channels, commands, files), Screen::SysopMenu);
      EXPECT_EQ(wire.sent, c.told);
      EXPECT_EQ(files.read("story.dat"), fresh);
      EXPECT_EQ(files.read("story.ttl"), "New\r\n");
    } else {
      wire.type("nYnY");
      EXPECT_EQ(deletionPass(channels, commands, files), Screen::SysopMenu);
      std::string::size_type at = wire.sent.find(question);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(wire.sent.substr(at + question.size()), c.told);
      EXPECT_EQ(files.read("story.dat"), kept);
      EXPECT_EQ(files.read("story.ttl"), "Old Title\r\n");
    }
    std::vector<std::string> left = {"story.dat", "story.tmp", "story.ttl", "story.vir"};
    if (reset) left.erase(left.begin() + 1);
    EXPECT_EQ(files.names(), left);
    EXPECT_EQ(files.openFiles(), 0);
  }
}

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

TEST_F(SysopCrashTest, APowerCutAnywhereInAPassKeepsTheOldStoryOrTheConfirmedNewOne) {
  // Another node stores a line after the walk has read the story and before
  // the pass takes the story's lock (the third lock of story.dat): the pass
  // adds it to the kept lines, and once that node's caller saw it stored no
  // cut may lose it.
  const std::string kept = "\"Ann\",\"one\"\r\n\"Cy\",\"three\"\r\n";
  const std::string other = "\"Di\",\"four\"\r\n";
  bool confirmed = false;
  commands.effect = [this](std::string_view) { return copyOverStory("story.tmp"); };
  cutSweep(
      [&] {
        confirmed = false;
        files.before(
            Call::Lock, 3,
            [&] {
              try {
                confirmed = !AppendingFile(files, "story.dat").append(other);
              } catch (const RunError&) {
                // that node could not open the story: nothing was confirmed
              }
            },
            "story.dat");
        wire.type("nYnY");
        deletionPass(channels, commands, files);
      },
      [&](bool ranToItsEnd) {
        std::string story = files.read("story.dat");
        std::string stored = confirmed ? other : "";
        if (ranToItsEnd && (!confirmed || story != kept + other)) {
          return "story.dat after the pass: " + story;
        }
        return story == kStory + stored || story == kept + stored ? std::string()
                                                                  : "story.dat: " + story;
      });
}

TEST_F(SysopCrashTest, APowerCutAnywhereInAResetKeepsAWholeStoryAndItsOwnTitle) {
  const std::string fresh = "\"Sysop\",\"Once\"\r\n";
  commands.effect = [this](std::string_view) { return copyOverStory("story.vir"); };
  cutSweep(
      [&] {
        wire.type("New\r");
        storyReset(channels, commands, files);
      },
      [&](bool ranToItsEnd) {
        std::string story = files.read("story.dat");
        std::string title = files.read("story.ttl");
        if (ranToItsEnd && (story != fresh || title != "New\r\n")) {
          return "after the reset: " + story + " / " + title;
        }
        if (story != kStory && story != fresh) return "story.dat: " + story;
        if (title != "Old Title\r\n" && title != "New\r\n") return "story.ttl: " + title;
        if (title == "New\r\n" && story == kStory) return std::string("a new title on the old story");
        return std::string();
      });
}

}  // namespace
}  // namespace yarnspin
