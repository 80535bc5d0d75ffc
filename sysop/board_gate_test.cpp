// SPDX-License-Identifier: MIT
// The board's password gate on files in memory and a clock that moves only
// when the test moves it: each BoardGate is one door, on its own node.
#include "sysop/board_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/door_fixture.h"

namespace yarnspin {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;
using test_support::errorOf;

class BoardGateTest : public ::testing::Test {
 protected:
  BoardGate door(int node) { return BoardGate(files, clock, log, node); }
  // `count` wrong answers from `node`, each after the turn of the last.
  void wrongAnswers(int node, int count) {
    for (int i = 0; i < count; ++i) {
      BoardGate::Answer answer = door(node).answer(false);
      ASSERT_FALSE(answer.admitted);
      clock.sleepFor(answer.untilTurn + BoardGate::kRefusalTime);
    }
  }
  // The right password's answer, once the last turn is over.
  bool rightAnswerAdmitted(int node) { return door(node).answer(true).admitted; }

  test_support::MemoryFileSystem files;
  test_support::VirtualClock clock;
  test_support::RecordingConsole log;
};

TEST_F(BoardGateTest, FiveWrongAnswersAcrossNodesCloseTheGateForTenMinutesAndTheLogSaysSoOnce) {
  wrongAnswers(2, 2);
  wrongAnswers(7, 2);
  EXPECT_EQ(log.shown, "");
  wrongAnswers(2, 1);
  EXPECT_EQ(log.shown,
            "The sysop password gate is closed for 10 minutes, for every node: 5 wrong passwords "
            "within 10 minutes, from nodes 2, 7.\r\n");
  // Closed: the right password too is refused, in its turn, and neither that
  // nor more wrong answers are told again or keep the gate closed longer.
  EXPECT_FALSE(rightAnswerAdmitted(3));
  clock.sleepFor(BoardGate::kRefusalTime);
  wrongAnswers(3, 20);
  EXPECT_FALSE(files.locked(std::string(kGateStateFile)));
  clock.sleepFor(minutes(10) - seconds(2 * 21 + 10));
  EXPECT_FALSE(rightAnswerAdmitted(3));
  clock.sleepFor(seconds(12));
  EXPECT_TRUE(rightAnswerAdmitted(3));
  EXPECT_EQ(std::count(log.shown.begin(), log.shown.end(), '\n'), 1);
}

TEST_F(BoardGateTest, OnlyFiveWrongAnswersWithinTenMinutesCloseIt) {
  struct Case {
    const char* name;
    std::vector<int> minutesBefore;  // before each of five wrong answers
    bool closes;
  };
  const Case cases[] = {
      {"WithinTheWindow", {0, 2, 2, 2, 2}, true},
      {"FirstOneHasRunOut", {0, 3, 3, 3, 2}, false},  // the fifth comes 11 minutes after the first
      {"SlidingWindow", {0, 3, 3, 3, 2, 1}, true},    // the sixth closes it: five in 9 minutes
  };
  for (const Case& c : cases) {
    files.remove(std::string(kGateStateFile));
    log.shown.clear();
    for (int wait : c.minutesBefore) {
      clock.sleepFor(minutes(wait));
      wrongAnswers(1, 1);
    }
    EXPECT_EQ(log.shown.empty(), !c.closes) << c.name;
    EXPECT_EQ(rightAnswerAdmitted(1), !c.closes) << c.name;
  }
}

TEST_F(BoardGateTest, TheRightPasswordAtAnOpenGateClearsTheCount) {
  wrongAnswers(1, 4);
  EXPECT_TRUE(rightAnswerAdmitted(1));
  wrongAnswers(1, 4);
  EXPECT_TRUE(rightAnswerAdmitted(1));
  EXPECT_EQ(log.shown, "");
}

TEST_F(BoardGateTest, DeletingTheStateFileOpensAClosedGate) {
  wrongAnswers(0, 5);
  EXPECT_NE(log.shown.find("from an unknown node."), std::string::npos) << log.shown;
  EXPECT_FALSE(rightAnswerAdmitted(0));
  files.remove(std::string(kGateStateFile));
  EXPECT_TRUE(rightAnswerAdmitted(0));
}

TEST_F(BoardGateTest, ARefusalWaitsForTheTurnBeforeItButNeverMoreThanOneTurn) {
  // Twenty doors answer wrongly at the same moment: the first is told at
  // once, every other after its turn, and each was counted when it answered
  // (the gate closes at the fifth, and the rest are refusals).
  std::vector<milliseconds> turns;
  for (int node = 1; node <= 20; ++node) turns.push_back(door(node).answer(false).untilTurn);
  EXPECT_EQ(turns[0], milliseconds(0));
  for (int i = 1; i < 20; ++i) EXPECT_EQ(turns[i], BoardGate::kRefusalTime) << i;
  EXPECT_NE(log.shown.find("from nodes 1, 2, 3, 4, 5."), std::string::npos) << log.shown;
  // A door that answers while the last turn given out still runs waits for its end.
  clock.sleepFor(seconds(3));
  EXPECT_EQ(door(21).answer(false).untilTurn, seconds(1));
}

// A next-turn far ahead (a calendar put back, a damaged file) costs the next
// refusal one turn at most, and the refusals after it queue behind that
// turn only.
TEST_F(BoardGateTest, AFarNextTurnIsCutToOneTurnFromNow) {
  clock.sleepFor(minutes(60));
  const std::int64_t now = 60 * 60 * 1000;
  for (std::int64_t nextTurn :
       {now + 9 * 60 * 1000, std::int64_t{999999999999}, INT64_MAX, std::int64_t{-5}}) {
    files.write(std::string(kGateStateFile), "next-turn " + std::to_string(nextTurn) + "\n");
    milliseconds first = door(1).answer(false).untilTurn;
    milliseconds second = door(2).answer(false).untilTurn;
    EXPECT_EQ(first, nextTurn > now ? BoardGate::kRefusalTime : milliseconds(0)) << nextTurn;
    EXPECT_EQ(second, BoardGate::kRefusalTime) << nextTurn;
  }
}

TEST_F(BoardGateTest, ACalendarPutBackDoesNotKeepTheGateClosedLonger) {
  files.write(std::string(kGateStateFile), "closed-until 999999999999\nnext-turn 999999999999\n");
  clock.sleepFor(minutes(1));
  BoardGate::Answer answer = door(1).answer(false);
  EXPECT_LE(answer.untilTurn, BoardGate::kRefusalTime);
  clock.sleepFor(minutes(10));
  EXPECT_TRUE(rightAnswerAdmitted(1));
}

TEST_F(BoardGateTest, AStateFileThatCannotBeKeptAdmitsNobody) {
  using Call = test_support::MemoryFileSystem::Call;
  struct Case {
    test_support::MemoryFileSystem::Fault fault;
    ErrorCode code;
  };
  for (const Case& c : {Case{{Call::Open, 1, EROFS}, ErrorCode::PermissionDenied},
                        Case{{Call::Write, 1, EIO}, ErrorCode::DeviceFault},
                        Case{{Call::Sync, 1, EIO}, ErrorCode::DeviceFault},
                        Case{{Call::Rename, 1, EACCES}, ErrorCode::PermissionDenied}}) {
    files.clearFaults();
    files.inject(c.fault);
    EXPECT_EQ(errorOf([&] { door(1).answer(true); }).code(), c.code);
    EXPECT_FALSE(files.locked(std::string(kGateStateFile)));
    EXPECT_EQ(files.openFiles(), 0);
  }
  EXPECT_EQ(log.shown, "");
}

// What a symlink or a damaged file in the state file's place means: nobody
// is admitted, the answer ends as an error does (which the run loop logs),
// and nothing is made or changed through the link.
TEST_F(BoardGateTest, AStateFileThatIsALinkOrDamagedAdmitsNobody) {
  const std::string gate(kGateStateFile);
  const std::string earlier = "failure 0 3\n";
  struct Case {
    const char* name;
    void (*plant)(test_support::MemoryFileSystem&, const std::string& gate);
    const char* reason;
  };
  const Case cases[] = {
      {"LinkToAFile",
       [](test_support::MemoryFileSystem& fs, const std::string& name) {
         fs.write("elsewhere.dat", "failure 0 3\n");
         fs.makeSymlink(name, "elsewhere.dat");
       },
       "a symbolic link, not a regular file"},
      {"DanglingLink",
       [](test_support::MemoryFileSystem& fs, const std::string& name) {
         fs.makeSymlink(name, "made-through-the-link.dat");
       },
       "a symbolic link, not a regular file"},
      {"LargerThanAnyState",
       [](test_support::MemoryFileSystem& fs, const std::string& name) {
         fs.write(name, std::string(64 * 1024 + 1, '\0'));
       },
       "larger than the gate's state can be (65536 bytes)"},
  };
  for (const Case& c : cases) {
    test_support::MemoryFileSystem fresh;
    c.plant(fresh, gate);
    const std::vector<std::string> before = fresh.names();
    BoardGate gateOnFresh(fresh, clock, log, 1);
    for (bool matches : {true, false}) {
      RunError error = errorOf([&] { gateOnFresh.answer(matches); });
      EXPECT_EQ(error.code(), ErrorCode::PathFileAccessError) << c.name;
      EXPECT_EQ(error.detail().reason, c.reason) << c.name;
      EXPECT_EQ(error.detail().label, gate) << c.name;
    }
    EXPECT_EQ(fresh.names(), before) << c.name;
    if (fresh.exists("elsewhere.dat")) {
      EXPECT_EQ(fresh.read("elsewhere.dat"), earlier);
    }
    EXPECT_EQ(fresh.openFiles(), 0) << c.name;
  }
  EXPECT_EQ(log.shown, "");
}

// A power cut at any call of an update leaves the old state or the new one
// (the door, stopped dead at that call, tells nothing); an update that ran
// to its end and told the closing is what the cut leaves.
TEST_F(BoardGateTest, APowerCutAtAnyCallKeepsEveryToldClosing) {
  using Call = test_support::MemoryFileSystem::Call;
  std::string fourWrong;
  for (int i = 0; i < 4; ++i) fourWrong += "failure 0 " + std::to_string(i + 1) + "\n";
  const std::string closedState = "closed-until 600000\nnext-turn 2000\n";
  bool ranToItsEnd = false;
  for (int call = 1; call < 100 && !ranToItsEnd; ++call) {
    SCOPED_TRACE("power cut at call " + std::to_string(call));
    test_support::MemoryFileSystem disk;
    disk.write(std::string(kGateStateFile), fourWrong);
    log.shown.clear();
    disk.crashAt(Call::Any, call);
    try {
      BoardGate(disk, clock, log, 5).answer(false);
    } catch (const RunError&) {
    }
    ranToItsEnd = !disk.crashed();
    if (ranToItsEnd) {
      EXPECT_NE(log.shown.find("is closed"), std::string::npos) << log.shown;
    }
    ASSERT_EQ(disk.openFiles(), 0);
    disk.cutPower();
    const std::string kept = disk.read(std::string(kGateStateFile));
    if (ranToItsEnd) {
      EXPECT_EQ(kept, closedState);
    } else {
      EXPECT_TRUE(kept == fourWrong || kept == closedState) << kept;
    }
    EXPECT_EQ(BoardGate(disk, clock, log, 5).answer(true).admitted, kept == fourWrong);
  }
  EXPECT_TRUE(ranToItsEnd) << "the update never ran to its end";
}

// A full disk (or quota) keeps the board's count from being written: the
// answer is then the call's alone (no turn; the call's own limit of wrong
// answers holds), the log says so, and the right password still admits at
// a gate that is open, so that the sysop can get in to make room.
TEST_F(BoardGateTest, WithoutRoomForTheCountTheAnswerIsTheCallsAlone) {
  using Call = test_support::MemoryFileSystem::Call;
  const std::string gate(kGateStateFile);
  const std::string fourWrong = "failure 0 1\nfailure 0 2\nfailure 0 3\nfailure 0 4\n";
  struct Case {
    const char* name;
    std::optional<std::string> state;  // the gate file before, if any
    Call failing;
    int error;
  };
  const Case cases[] = {
      {"NoFileAndNoRoomToMakeOne", std::nullopt, Call::Open, ENOSPC},
      {"NoFileAndNoRoomToWriteIt", std::nullopt, Call::Write, ENOSPC},
      {"OverQuota", std::nullopt, Call::Write, EDQUOT},
      {"FifthWrongAnswerCannotCloseTheGate", fourWrong, Call::Write, ENOSPC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::MemoryFileSystem disk;
    if (c.state) disk.write(gate, *c.state);
    log.shown.clear();
    BoardGate full(disk, clock, log, 2);
    disk.inject({c.failing, 1, c.error});
    BoardGate::Answer wrong = full.answer(false);
    EXPECT_FALSE(wrong.admitted);
    EXPECT_EQ(wrong.untilTurn, milliseconds(0));
    EXPECT_TRUE(
        log.shown.starts_with("The board's count of wrong sysop passwords could not be "
                              "kept, only this call's own limit holds: sysop-gate.dat: "))
        << log.shown;
    EXPECT_NE(log.shown.find("(Disk full)\r\n"), std::string::npos) << log.shown;
    EXPECT_EQ(log.shown.find("is closed"), std::string::npos) << log.shown;
    disk.inject({c.failing, 1, c.error});
    EXPECT_TRUE(full.answer(true).admitted);
    EXPECT_EQ(std::count(log.shown.begin(), log.shown.end(), '\n'), 2) << log.shown;
    EXPECT_EQ(disk.openFiles(), 0);
    EXPECT_EQ(disk.read(gate), c.state.value_or(""));
  }
  // A gate found closed stays closed for the right password too.
  test_support::MemoryFileSystem disk;
  disk.write(gate, "closed-until 600000\n");
  disk.inject({Call::Write, 1, ENOSPC});
  EXPECT_FALSE(BoardGate(disk, clock, log, 2).answer(true).admitted);
}

// The fifth wrong answer whose state cannot be written has not closed the
// gate, and the log does not say it has: the next wrong answer closes it,
// and that is told once.
TEST_F(BoardGateTest, TheClosingIsLoggedOnlyOnceItIsKept) {
  using Call = test_support::MemoryFileSystem::Call;
  wrongAnswers(4, 4);
  files.inject({Call::Write, 1, EIO});
  EXPECT_EQ(errorOf([&] { door(4).answer(false); }).code(), ErrorCode::DeviceFault);
  EXPECT_EQ(log.shown, "");
  EXPECT_TRUE(rightAnswerAdmitted(4)) << "the gate was closed without a word";
  wrongAnswers(4, 5);
  EXPECT_EQ(std::count(log.shown.begin(), log.shown.end(), '\n'), 1) << log.shown;
}

}  // namespace
}  // namespace yarnspin
