// SPDX-License-Identifier: MIT
// Doors stopped dead at every write to story.dat of a line entry, and at
// every write, sync and rename of a deletion pass and a reset: story.dat is
// always whole records, the old story or the new one, and the next start-up
// clears away what the stopped door left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// The calls at which a sweep stops the door. A line entry's writes count
// only on story.dat: it echoes every block typed, and a stop at each echo
// would add dozens of runs that never reach the file. A pass and a reset
// write little else, and their copies go to hidden files whose names the
// door picks, so there every write counts.
struct Calls {
  const char* what;
  const std::string& syscalls;
  std::string file;  // when given, only the calls on this file of the board count
};
const Calls kStoryWrites{"writes to story.dat", kWriteCalls, "story.dat"};
const Calls kWrites{"writes", kWriteCalls, ""};
const Calls kSyncs{"syncs", kSyncCalls, ""};
const Calls kRenames{"renames", kRenameCalls, ""};

// strace's options that stop the door with `signal` at its N-th such call.
std::vector<std::string> stopAt(const Board& board, const Calls& calls, const std::string& signal,
                                int n) {
  return injecting(board, calls.syscalls, "signal=" + signal, std::to_string(n), calls.file);
}

// One run of an operation on a door that strace may stop at any moment.
struct Attempt {
  bool completed = false;  // the operation's last screen came
  std::string shown;       // all that the caller received
};

// The bytes received up to `marker`, added to the attempt; false when the
// marker never came (the door was stopped).
bool reach(DoorRun& door, Attempt& attempt, std::string_view marker) {
  std::optional<std::string> got = door.tryReadUntil(marker, 15s);
  if (!got) return false;
  attempt.shown += *got;
  return true;
}

// Runs an operation on a fresh board for N = 1, 2, ... with strace stopping
// the door at the N-th call of a kind, until a run completes the operation
// (the N-th call came too late to stop it). After each run `check` names
// what is wrong with the board ("" when nothing is); the problems of every
// run are reported together. The operation must make such a call: a sweep
// whose first run completes it stopped nothing, and fails.
struct Sweep {
  Calls calls;
  std::string signal;
  std::function<void(const Board&)> prepare;  // the board before the run
  std::function<Attempt(DoorRun&)> drive;
  std::function<std::string(const Board&, const Attempt&)> check;
  int limit = 64;

  void run() const {
    std::vector<std::string> problems;
    int completedAt = 0;
    for (int n = 1; n <= limit && completedAt == 0; ++n) {
      Board board;
      prepare(board);
      Attempt attempt;
      bool stuck = false;
      {
        DoorRun door(board, traced(stopAt(board, calls, signal, n)));
        pid_t doorPid = tracedDoor(door);
        attempt = drive(door);
        // A stopped door is gone; one that completed the operation ends when
        // its caller hangs up. One that did neither stands somewhere else.
        if (!attempt.completed) {
          stuck = !door.waitStatus(2s);
          if (!stuck) attempt.shown += door.readToEnd(10s);
        }
        door.hangUp();
        if (!door.waitStatus(10s)) {
          problems.push_back("N=" + std::to_string(n) + ": the door did not end");
          if (doorPid > 0) kill(doorPid, SIGKILL);
        }
      }
      if (stuck) {
        problems.push_back("N=" + std::to_string(n) +
                           ": the door neither completed the operation nor stopped");
        break;
      }
      if (attempt.completed) completedAt = n;
      std::string problem = check(board, attempt);
      if (!problem.empty()) problems.push_back("N=" + std::to_string(n) + ": " + problem);
    }
    EXPECT_NE(completedAt, 1) << calls.what
                              << ": the first call did not stop the door, so no run stopped it";
    EXPECT_NE(completedAt, 0) << calls.what << ": the operation never completed within " << limit
                              << " calls";
    std::string report;
    for (std::size_t i = 0; i < problems.size() && i < 12; ++i) report += problems[i] + "\n";
    if (problems.size() > 12) report += "... and " + std::to_string(problems.size() - 12) + " more";
    EXPECT_TRUE(problems.empty()) << "at " << calls.what << " with SIG" << signal << ", "
                                  << problems.size() << " runs went wrong:\n"
                                  << report;
  }
};

// Starts a door on the board and ends it at once; the leftovers of a
// stopped door that the start-up should have cleared, if any.
std::string leftoversAfterAStart(const Board& board) {
  {
    DoorRun door(board);
    door.readUntil(kChoicePrompt);
    door.send("D");
    door.waitExit();
  }
  std::string names;
  for (const std::string& name : leftovers(board)) names += " " + name;
  return names.empty() ? "" : "left behind after the next start:" + names;
}

std::string storyProblem(const std::string& story, const std::vector<std::string>& allowed) {
  if (std::find(allowed.begin(), allowed.end(), story) != allowed.end()) return "";
  StoryContents read = readStory(story);
  return "story.dat is neither the old story nor the new one (" +
         std::to_string(read.records.size()) + " whole records, then " +
         std::to_string(read.rest.size()) + " bytes)";
}

const std::string kOldRecord = storyRecord("Old Hand", "The story so far");

class LineEntryCrash : public ::testing::TestWithParam<const char*> {};

TEST_P(LineEntryCrash, LeavesWholeRecordsAndEveryLineWhoseEnterWasEchoed) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  // Lines of 5,000 bytes: far more than one block of any buffer.
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(lineText('L', i, 5000));
  auto drive = [&lines](DoorRun& door) {
    Attempt attempt;
    if (!reach(door, attempt, kChoicePrompt)) return attempt;
    door.send("B");
    if (!reach(door, attempt, kLineScreen)) return attempt;
    for (const std::string& text : lines) {
      for (std::size_t at = 0; at < text.size(); at += 1000) {
        door.send(text.substr(at, 1000));
        if (!reach(door, attempt, text.substr(at, 1000))) return attempt;
      }
      door.send("\r");
      if (!reach(door, attempt, kLineScreen)) return attempt;
    }
    door.send("*");
    attempt.completed = reach(door, attempt, kChoicePrompt);
    return attempt;
  };
  auto check = [&lines](const Board& board, const Attempt& attempt) -> std::string {
    StoryContents story = readStory(board.read("story.dat"));
    std::size_t stored = story.records.empty() ? 0 : story.records.size() - 1;
    std::vector<StoredRecord> expected = {{"Old Hand", "The story so far"}};
    for (std::size_t i = 0; i < stored && i < lines.size(); ++i) {
      expected.push_back({"Ann Lee", lines[i]});
    }
    if (!story.rest.empty() || story.records != expected) {
      return "story.dat is not the old record and whole lines (" +
             std::to_string(story.records.size()) + " whole records, then " +
             std::to_string(story.rest.size()) + " bytes)";
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (attempt.shown.find(lines[i] + "\r") != std::string::npos && stored <= i) {
        return "line " + std::to_string(i) + "'s Enter was echoed, but the line is not stored";
      }
    }
    if (attempt.completed && stored != lines.size()) return "a completed visit lost lines";
    return "";
  };
  auto prepare = [](const Board& board) { board.write("story.dat", kOldRecord); };
  // The line entry neither syncs nor renames.
  Sweep{kStoryWrites, GetParam(), prepare, drive, check}.run();
}

INSTANTIATE_TEST_SUITE_P(Signals, LineEntryCrash, ::testing::Values("KILL", "TERM", "HUP"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string("SIG") + p.param;
                         });

// Waits until the door's thread of control `pid` has stopped on entering
// one of the calls `numbers` (strace holds it there), on a descriptor of the
// file at `path` when one is given.
bool heldAt(pid_t pid, std::initializer_list<long> numbers, const std::string& path = "") {
  const std::string proc = "/proc/" + std::to_string(pid);
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(proc + "/syscall");
    long number = -1;
    std::string fd;
    if (in >> number >> fd && std::find(numbers.begin(), numbers.end(), number) != numbers.end()) {
      if (path.empty()) return true;
      std::error_code error;
      auto target = std::filesystem::read_symlink(
          proc + "/fd/" + std::to_string(std::stol(fd, nullptr, 16)), error);
      if (!error && target == path) return true;
    }
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Waits until process `pid` has died (it may linger as a zombie).
bool gone(pid_t pid) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    std::size_t close = line.rfind(')');
    if (close != std::string::npos && line.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(LineEntryEcho, EnterIsEchoedOnlyOnceTheLineIsStored) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's, so no traced door is found");
  // The door is held on entering its first write to story.dat and killed
  // there: the caller must not have seen the Enter of a line that is lost.
  Board board;
  board.write("story.dat", kOldRecord);
  DoorRun door(board, traced(injecting(board, kWriteCalls, "delay_enter=30s", "1", "story.dat")));
  const pid_t doorPid = tracedDoor(door);
  ASSERT_GT(doorPid, 0) << "the door under strace was not found";
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  openLineEntry(door);
  const std::string text = lineText('E', 1, 5000);
  for (std::size_t at = 0; at < text.size(); at += 1000) {
    door.send(text.substr(at, 1000));
    door.readUntil(text.substr(at, 1000));
  }
  door.send("\r");
  bool held = heldAt(doorPid, {SYS_write, SYS_writev, SYS_pwrite64, SYS_pwritev, SYS_pwritev2},
                     std::filesystem::canonical(board.path("story.dat")).string());
  EXPECT_TRUE(held) << "the door never came to write story.dat";
  std::string shown = held ? door.readFor(500ms) : "";
  // The door dies where it stands, on entering the write; strace goes too.
  kill(doorPid, SIGKILL);
  door.signal(SIGKILL);
  door.waitStatus(10s);
  EXPECT_TRUE(gone(doorPid));
  if (!held) return;
  EXPECT_EQ(board.read("story.dat"), kOldRecord);
  EXPECT_EQ(printable(shown), "") << "the Enter was echoed before the line was stored";
}

// The sysop's part of a run: the main menu, the password, the sysop menu.
bool reachSysopMenu(DoorRun& door, Attempt& attempt) {
  if (!reach(door, attempt, kChoicePrompt)) return false;
  door.send("C");
  if (!reach(door, attempt, kPasswordPrompt)) return false;
  door.send("secret\r");
  return reach(door, attempt, kChoicePrompt);
}

TEST(SysopCrash, ADeletionPassStoppedAnywhereLeavesTheOldStoryOrTheNewOne) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's, so no traced door is found");
  std::vector<std::string> texts;
  for (int i = 0; i < 4; ++i) texts.push_back(lineText('P', i, i % 2 ? 1500 : 40));
  std::string oldStory, kept;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    oldStory += storyRecord("Old Hand", texts[i]);
    if (i != 1) kept += storyRecord("Old Hand", texts[i]);
  }
  auto drive = [](DoorRun& door) {
    Attempt attempt;
    if (!reachSysopMenu(door, attempt)) return attempt;
    door.send("B");
    for (int i = 0; i < 4; ++i) {
      if (!reach(door, attempt, kDeleteQuestion)) return attempt;
      door.send(i == 1 ? "y" : "n");
    }
    if (!reach(door, attempt, kFinalQuestion)) return attempt;
    door.send("y");
    std::size_t before = attempt.shown.size();
    attempt.completed = reach(door, attempt, kChoicePrompt) &&
                        attempt.shown.substr(before) == "y\n\r" + sysopMenuScreen();
    return attempt;
  };
  auto check = [&](const Board& board, const Attempt& attempt) {
    std::string story = board.read("story.dat");
    std::string problem = storyProblem(story, {oldStory, kept});
    if (problem.empty() && attempt.completed && story != kept)
      problem = "a confirmed pass was lost";
    if (problem.empty() && board.read("story.ttl") != "Test Story\r\n")
      problem = "story.ttl changed";
    if (problem.empty()) problem = leftoversAfterAStart(board);
    return problem;
  };
  auto prepare = [&oldStory](const Board& board) { board.write("story.dat", oldStory); };
  // The pass writes no named file of the story: its kept records and the
  // copy go to hidden files of their own, which the syncs and the renames
  // make durable and put in place.
  for (const Calls& calls : {kWrites, kSyncs, kRenames}) {
    Sweep{calls, "KILL", prepare, drive, check}.run();
  }
}

TEST(SysopCrash, AResetStoppedAnywhereLeavesAWholeStoryAndAOneLineTitle) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's, so no traced door is found");
  const std::string oldStory = kOldRecord + storyRecord("Old Hand", lineText('R', 1, 3000));
  std::string storyTemplate;
  for (int i = 0; i < 3; ++i) storyTemplate += storyRecord("The Sysop", lineText('T', i, 2000));
  auto drive = [](DoorRun& door) {
    Attempt attempt;
    if (!reachSysopMenu(door, attempt)) return attempt;
    door.send("C");
    if (!reach(door, attempt, kTitlePrompt)) return attempt;
    door.send("New Tale\r");
    std::size_t before = attempt.shown.size();
    attempt.completed = reach(door, attempt, kChoicePrompt) &&
                        attempt.shown.substr(before) == "New Tale\r" + sysopMenuScreen();
    return attempt;
  };
  auto check = [&](const Board& board, const Attempt& attempt) {
    std::string story = board.read("story.dat");
    std::string title = board.read("story.ttl");
    std::string problem = storyProblem(story, {oldStory, storyTemplate});
    if (problem.empty() && title != "Test Story\r\n" && title != "New Tale\r\n") {
      problem = "story.ttl is \"" + printable(title) + "\"";
    }
    if (problem.empty() && title == "New Tale\r\n" && story != storyTemplate) {
      problem = "the new title stands over the old story";
    }
    if (problem.empty() && attempt.completed &&
        (story != storyTemplate || title != "New Tale\r\n")) {
      problem = "a completed reset was lost";
    }
    if (problem.empty()) problem = leftoversAfterAStart(board);
    return problem;
  };
  auto prepare = [&](const Board& board) {
    board.write("story.dat", oldStory);
    board.write("story.vir", storyTemplate);
  };
  // As the pass, the reset writes only hidden files of its own.
  for (const Calls& calls : {kWrites, kSyncs, kRenames}) {
    Sweep{calls, "KILL", prepare, drive, check}.run();
  }
}

TEST(StartUpCleaning, RemovesTheLeftoversOfADoorThatWasStopped) {
  Board board;
  const std::string story = kOldRecord;
  board.write("story.dat", story);
  board.write(".story.dat.Q7xK2m", story + storyRecord("Old Hand", "A copy never put in place"));
  board.write(".story.dat.a1B2c3", "");
  board.write(".story.tmp.x9Y8z7", storyRecord("Old Hand", "Kept by a pass"));
  board.write(".story.ttl.Pq4Rs5", "A title never put in place\r\n");
  board.write("story.ttl.new", "Half a ti");
  DoorRun door(board);
  EXPECT_EQ(door.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
  EXPECT_EQ(leftovers(board), std::vector<std::string>{});
  EXPECT_EQ(board.read("story.dat"), story);
  EXPECT_EQ(board.read("story.ttl"), "Test Story\r\n");
  door.send("D");
  EXPECT_EQ(door.waitExit(), 0);
  EXPECT_EQ(door.console(), "");
}

TEST(StartUpCleaning, KeepsTheFilesOfADoorStillAtWork) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's, so no traced door is found");
  Board board;
  std::string storyTemplate;
  for (int i = 0; i < 200; ++i) storyTemplate += storyRecord("The Sysop", lineText('T', i, 4000));
  board.write("story.dat", kOldRecord);
  board.write("story.vir", storyTemplate);
  // The sysop's door holds its finished copy for three seconds before it
  // puts it in place; meanwhile another door starts on the board.
  DoorRun sysop(board, traced(injecting(board, kRenameCalls, "delay_enter=3s", "1+")));
  enterSysopMenu(sysop);
  sysop.send("C");
#ifdef SYS_rename
  ASSERT_TRUE(heldAt(tracedDoor(sysop), {SYS_rename, SYS_renameat, SYS_renameat2}))
#else  // arm64 has only the *at forms
  ASSERT_TRUE(heldAt(tracedDoor(sysop), {SYS_renameat, SYS_renameat2}))
#endif
      << "the reset's copy never reached its rename";
  auto startAndLeave = [&board] {
    DoorRun other(board);
    EXPECT_EQ(other.readUntil(kChoicePrompt), mainMenuScreen("Test Story"));
    other.send("D");
    EXPECT_EQ(other.waitExit(), 0);
  };
  startAndLeave();
  EXPECT_EQ(sysop.readUntil(kTitlePrompt, 20s), "C\n\r" + kTitlePrompt);
  // And once more while the sysop types the title.
  startAndLeave();
  sysop.send("New Tale\r");
  EXPECT_EQ(printable(sysop.readUntil(kChoicePrompt, 20s)),
            printable("New Tale\r" + sysopMenuScreen()));
  leaveDoor(sysop);
  EXPECT_EQ(doorConsole(sysop), kCopied);
  EXPECT_TRUE(board.read("story.dat") == storyTemplate) << "the reset's copy was not put in place";
  EXPECT_EQ(board.read("story.ttl"), "New Tale\r\n");
}

}  // namespace
}  // namespace yarnspin::testing
