// SPDX-License-Identifier: MIT
// The story screens on files in memory, with the file system failing under
// the line entry.
#include "story/story_screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "testing/door_fixture.h"

namespace yarnspin {
namespace {

using Call = test_support::MemoryFileSystem::Call;
using test_support::errorOf;

class LineEntryTest : public test_support::DoorFixture {
 protected:
  void SetUp() override {
    openLine();
    files.write("story.dat", "\"Bo\",\"first\"\r\n");
  }
  Screen enter() { return lineEntry(channels, console, "Ann Lee"); }
};

TEST_F(LineEntryTest, StoresEachLineAsItsRecordAndClearsTheHostsScreenForEach) {
  wire.type("one\rtwo\r*");
  EXPECT_EQ(enter(), Screen::MainMenu);
  EXPECT_EQ(files.read("story.dat"),
            "\"Bo\",\"first\"\r\n\"Ann Lee\",\"one\"\r\n\"Ann Lee\",\"two\"\r\n");
  EXPECT_EQ(console.clears, 3);
  EXPECT_FALSE(isOpen(2));
}

TEST_F(LineEntryTest, AFailingStoreTakesTheErrorPathWithTheLinesBeforeItKept) {
  struct Case {
    const char* name;
    Call call;
    int error;
    ErrorCode code;
  };
  // A sync that fails is a store that failed: the caller must not be told
  // that a line is kept which a power cut could lose.
  for (const Case& c : {Case{"DiskFull", Call::Write, ENOSPC, ErrorCode::DiskFull},
                        Case{"DeviceError", Call::Write, EIO, ErrorCode::DeviceFault},
                        Case{"SyncFails", Call::Sync, EIO, ErrorCode::DeviceFault}}) {
    for (int failing = 1; failing <= 3; ++failing) {
      files.write("story.dat", "");
      channels.close(2);
      wire.typed.clear();
      wire.type("l1\rl2\rl3\r*");
      files.inject({c.call, failing, c.error});
      console.shown.clear();
      RunError error = errorOf([&] { enter(); });
      EXPECT_EQ(error.code(), c.code) << c.name << " at store " << failing;
      EXPECT_EQ(error.detail().label, "story.dat");
      // The host's screen says that a line was lost, and why.
      EXPECT_TRUE(console.shown.ends_with("The line was not stored: " + error.account() + "\r\n"))
          << console.shown;
      std::string stored;
      for (int line = 1; line < failing; ++line) {
        stored += "\"Ann Lee\",\"l" + std::to_string(line) + "\"\r\n";
      }
      EXPECT_EQ(files.read("story.dat"), stored) << c.name << " at store " << failing;
    }
  }
}

// A line lost to a failed append or to its length: in host mode the caller
// reads why below what was typed, and a key goes before the error's path;
// the classic door says nothing and reads no key.
TEST_F(LineEntryTest, ALostLineIsToldToTheCallerOnlyWhenAsked) {
  const std::string told =
      "\n\rYour line was not stored; the sysop has been told.\n\r"
      "Hit any key to continue.\r";
  const std::string tooLong(kStringLimit + 1, 'x');
  struct Case {
    const char* name;
    std::string typed;  // then "k", the key for the pause
    bool failStore;
    ErrorCode code;
  };
  for (const Case& c : {Case{"DiskFull", "lost\r", true, ErrorCode::DiskFull},
                        Case{"TooLong", tooLong, false, ErrorCode::IllegalFunctionCall}}) {
    for (LostLineNotice notice : {LostLineNotice::Silent, LostLineNotice::TellCaller}) {
      SCOPED_TRACE(c.name);
      channels.close(2);
      wire.typed.clear();
      wire.sent.clear();
      wire.type(c.typed + "k");
      if (c.failStore) files.inject({Call::Write, 1, ENOSPC});
      RunError error = errorOf([&] { lineEntry(channels, console, "Ann Lee", notice); });
      EXPECT_EQ(error.code(), c.code);
      std::string echoed = c.typed.substr(0, c.failStore ? c.typed.size() - 1 : c.typed.size());
      ASSERT_GE(wire.sent.size(), echoed.size());
      std::string after = wire.sent.substr(wire.sent.size() - told.size());
      if (notice == LostLineNotice::TellCaller) {
        EXPECT_EQ(after, told);
        EXPECT_TRUE(wire.typed.empty()) << "the pause took no key";
      } else {
        EXPECT_TRUE(wire.sent.ends_with(echoed)) << "something followed the echo";
        EXPECT_EQ(wire.typed.size(), 1u);
      }
      EXPECT_EQ(files.read("story.dat"), "\"Bo\",\"first\"\r\n");
    }
  }
}

// A story that was missing or empty has its name made durable with the
// first line: a directory sync that fails is a line not stored, told as any
// other; one that the file system does not support is no failure.
TEST_F(LineEntryTest, TheFirstLineOfANewStoryIsStoredOnlyOnceItsNameIsDurable) {
  const std::string told = "Your line was not stored; the sysop has been told.";
  const std::string first = "\"Bo\",\"first\"\r\n";
  const std::string line = "\"Ann Lee\",\"one\"\r\n";
  struct Case {
    const char* name;
    std::optional<std::string> story;  // nothing: no story.dat
    int error;                         // of the directory sync
    bool stored;
  };
  for (const Case& c :
       {Case{"NoStory", std::nullopt, EIO, false}, Case{"AnEmptyStory", "", EIO, false},
        Case{"NotSupported", std::nullopt, EINVAL, true},
        Case{"NotSupportedHere", std::nullopt, ENOTSUP, true},
        Case{"AStoryWithLinesNeedsNoSync", first, EIO, true}}) {
    SCOPED_TRACE(c.name);
    channels.close(2);
    files.clearFaults();
    ASSERT_FALSE(files.remove("story.dat"));
    if (c.story) files.write("story.dat", *c.story);
    wire.typed.clear();
    wire.sent.clear();
    console.shown.clear();
    wire.type("one\rk*");
    files.inject({Call::SyncDirectory, 1, c.error});
    const std::string before = c.story.value_or("");
    if (c.stored) {
      EXPECT_EQ(lineEntry(channels, console, "Ann Lee", LostLineNotice::TellCaller),
                Screen::MainMenu);
      EXPECT_EQ(files.read("story.dat"), before + line);
      EXPECT_EQ(wire.sent.find(told), std::string::npos);
      continue;
    }
    RunError error =
        errorOf([&] { lineEntry(channels, console, "Ann Lee", LostLineNotice::TellCaller); });
    EXPECT_EQ(error.code(), ErrorCode::DeviceFault);
    EXPECT_EQ(error.detail().systemError, EIO);
    EXPECT_NE(wire.sent.find(told), std::string::npos) << wire.sent;
    EXPECT_TRUE(console.shown.ends_with("The line was not stored: " + error.account() + "\r\n"))
        << console.shown;
    EXPECT_EQ(files.read("story.dat"), before);
  }
}

// Another program holds the story's lock (a sysop's copy that hangs under
// a pass): the store waits for it, 30 s at most, and ends with the call.
TEST_F(LineEntryTest, AStoreWaitsForTheStorysLockUntilItComesTheLimitOrTheCallsEnd) {
  const std::string told =
      "\n\rYour line was not stored; the sysop has been told.\n\r"
      "Hit any key to continue.\r";
  enum class Outcome { Stored, NotStored, CallerGone, HostBreak };
  struct Case {
    const char* name;
    std::optional<milliseconds> lettingGoAfter;  // of the other program's hold
    test_support::ManualCallEnd ends;
    milliseconds waited;
    Outcome outcome;
  };
  test_support::ManualCallEnd goneCall;
  goneCall.gone = "Caller hung up (connection closed).";
  test_support::ManualCallEnd brokenCall;
  brokenCall.breaks = true;
  const Case cases[] = {
      {"LetGoAfterFiveSeconds", milliseconds(5000), {}, milliseconds(5000), Outcome::Stored},
      {"KeptThroughTheWait", std::nullopt, {}, kLockWaitLimit, Outcome::NotStored},
      {"CallerHangsUp", std::nullopt, goneCall, milliseconds(0), Outcome::CallerGone},
      {"HostBreak", std::nullopt, brokenCall, milliseconds(0), Outcome::HostBreak},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    test_support::VirtualClock clock;
    files.useClock(clock);
    files.endCallsWith(c.ends);
    files.write("story.dat", "\"Bo\",\"first\"\r\n");
    files.holdLock("story.dat", LockKind::Exclusive, c.lettingGoAfter);
    channels.close(2);
    wire.typed.clear();
    wire.sent.clear();
    console.shown.clear();
    wire.type("held\rk*");
    const Instant start = clock.now();
    Outcome outcome = Outcome::Stored;
    try {
      lineEntry(channels, console, "Ann Lee", LostLineNotice::TellCaller);
    } catch (const RunError& error) {
      outcome = Outcome::NotStored;
      EXPECT_EQ(error.account(),
                "story.dat: /mem/story.dat: the lock was busy for 30 s (Permission denied)");
      EXPECT_EQ(console.shown, "The line was not stored: " + error.account() + "\r\n");
    } catch (const CallerGone& gone) {
      outcome = Outcome::CallerGone;
      EXPECT_EQ(gone.reason, *c.ends.gone);
    } catch (const HostBreak&) {
      outcome = Outcome::HostBreak;
    }
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(clock.now() - start, c.waited);
    const std::string first = "\"Bo\",\"first\"\r\n";
    EXPECT_EQ(files.read("story.dat"),
              c.outcome == Outcome::Stored ? first + "\"Ann Lee\",\"held\"\r\n" : first);
    // The caller hears of the lost line, and its pause takes the key; a call
    // that ended hears nothing more.
    EXPECT_EQ(wire.sent.ends_with(told), c.outcome == Outcome::NotStored);
    if (c.outcome != Outcome::Stored) {
      EXPECT_EQ(wire.sent.find("held\r"), std::string::npos) << "the Enter was echoed";
    }
    // What the caller typed is on the screen while the store waits.
    EXPECT_TRUE(std::any_of(wire.flushes.begin(), wire.flushes.end(), [&](std::size_t at) {
      return wire.sent.substr(0, at).ends_with("held");
    })) << "the echo waited with the store";
    wire.flushes.clear();
    files.releaseLock("story.dat");
  }
}

TEST_F(LineEntryTest, AStoryThatCannotBeOpenedTakesTheErrorPathBeforeAnyLine) {
  files.inject({Call::Open, 1, EACCES, 0, "story.dat"});
  wire.type("never\r*");
  EXPECT_EQ(errorOf([&] { enter(); }).code(), ErrorCode::PermissionDenied);
  EXPECT_EQ(files.read("story.dat"), "\"Bo\",\"first\"\r\n");
}

TEST_F(LineEntryTest, ALineEntryStoppedAnywhereLeavesWholeRecordsAndEveryEchoedEnterStored) {
  const std::string first = "\"Bo\",\"first\"\r\n";
  const std::string longLine(5000, 'w');
  for (Call call : {Call::Write, Call::Truncate}) {
    bool ranToItsEnd = false;
    for (int nth = 1; nth < 10 && !ranToItsEnd; ++nth) {
      channels.closeAll();
      openLine();
      files.recover();
      // An editor's byte 26 at the end: the first line's append cuts it off.
      files.write("story.dat", call == Call::Truncate ? first + "\x1a" : first);
      wire.typed.clear();
      wire.sent.clear();
      wire.type(longLine + "\r" + longLine + "\r*");
      files.crashAt(call, nth);
      try {
        enter();
      } catch (const RunError&) {
      }
      bool stopped = files.crashed();
      files.recover();
      std::string stored = files.read("story.dat");
      stored.resize(std::min(stored.size(), stored.find('\x1a')));  // the data ends at a 26
      const std::string record = "\"Ann Lee\",\"" + longLine + "\"\r\n";
      // Each Enter echoed means its record is in the story, whole.
      std::size_t echoed = 0;
      for (std::size_t at = wire.sent.find(longLine + "\r"); at != std::string::npos;
           at = wire.sent.find(longLine + "\r", at + 1)) {
        ++echoed;
      }
      std::string expected = first;
      for (std::size_t i = 0; i < echoed; ++i) expected += record;
      EXPECT_EQ(stored.size(), expected.size()) << "stopped at call " << nth;
      EXPECT_TRUE(stored == expected) << "stopped at call " << nth;
      ranToItsEnd = !stopped;
    }
    EXPECT_TRUE(ranToItsEnd) << "the line entry never ran to its end";
  }
}

TEST_F(LineEntryTest, APowerCutAnywhereKeepsEveryLineWhoseEnterWasEchoed) {
  // The power goes at each call of the line entry in turn; the disk keeps
  // only what was synced. A story that is missing, or only just made by a
  // reader, has its name made durable too. A record torn by an earlier power
  // cut stays until a line is stored in its place.
  struct Case {
    const char* name;
    std::optional<std::string> story;  // nothing: no story.dat
    bool madeByAReader;                // made (not synced) before the entry starts
  };
  const std::string first = "\"Bo\",\"first\"\r\n";
  for (const Case& c :
       {Case{"AStory", first, false}, Case{"AnEndMarker", first + "\x1a", false},
        Case{"ATornRecord", first + "\"Cy\",\"hal", false},
        Case{"ATornRecordAndAnEndMarker", first + "\"Cy\",\"hal\x1a", false},
        Case{"NoStory", std::nullopt, false}, Case{"AStoryJustMade", std::nullopt, true}}) {
    bool ranToItsEnd = false;
    for (int nth = 1; nth < 60 && !ranToItsEnd; ++nth) {
      channels.closeAll();
      files.recover();
      for (const std::string& name : files.names()) ASSERT_FALSE(files.remove(name));
      ASSERT_FALSE(files.syncDirectory("."));
      if (c.story) files.write("story.dat", *c.story);
      if (c.madeByAReader) files.open("story.dat", OpenMode::Append).orThrow()->close();
      openLine();
      wire.typed.clear();
      wire.sent.clear();
      wire.type("one\rtwo\r*");
      files.crashAt(Call::Any, nth);
      try {
        enter();
      } catch (const RunError&) {
      }
      ranToItsEnd = !files.crashed();
      channels.closeAll();
      files.cutPower();
      std::string storedLines;
      for (const char* line : {"one", "two"}) {
        if (wire.sent.find(std::string(line) + "\r") == std::string::npos) break;
        storedLines += "\"Ann Lee\",\"" + std::string(line) + "\"\r\n";
      }
      // Until a line is stored, the story is as it was, a torn record and all.
      std::string before = c.story ? c.story->substr(0, c.story->find('\x1a')) : "";
      std::string expected = storedLines.empty() ? before : (c.story ? first : "") + storedLines;
      std::string stored = files.read("story.dat");
      stored.resize(std::min(stored.size(), stored.find('\x1a')));
      EXPECT_EQ(stored, expected) << c.name << ", the power cut at call " << nth;
    }
    EXPECT_TRUE(ranToItsEnd) << c.name << ": the line entry never ran to its end";
  }
}

class StoryReaderTest : public test_support::DoorFixture {};

TEST_F(StoryReaderTest, AFailingReadOfTheStoryTakesTheErrorPath) {
  openLine();
  files.write("story.dat", "\"Bo\",\"first\"\r\n");
  // The second read: the reader's look for the story's end after its first line.
  files.inject({Call::Read, 2, EIO});
  EXPECT_EQ(errorOf([&] { storyReader(channels); }).code(), ErrorCode::DeviceIoError);
}

}  // namespace
}  // namespace yarnspin
