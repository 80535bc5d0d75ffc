// SPDX-License-Identifier: MIT
// The board's password gate on files in memory and a clock that moves only
// when the test moves it: each BoardGate is one door, on its own node.
#include "sysop/board_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "channels/door_fixture.h"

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

TEST_F(BoardGateTest, RefusalsOnTheWholeBoardTakeTurnsTwoSecondsApart) {
  // Twenty doors answer wrongly at the same moment: their turns follow each
  // other, and each was counted when it answered (the gate closes at the
  // fifth, and the rest are refusals).
  std::vector<milliseconds> turns;
  for (int node = 1; node <= 20; ++node) turns.push_back(door(node).answer(false).untilTurn);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(turns[i], BoardGate::kRefusalTime * i) << i;
  EXPECT_NE(log.shown.find("from nodes 1, 2, 3, 4, 5."), std::string::npos) << log.shown;
  // A door that answers halfway through the queue waits for the rest.
  clock.sleepFor(seconds(15));
  EXPECT_EQ(door(21).answer(false).untilTurn, seconds(40) - seconds(15));
}

TEST_F(BoardGateTest, ACalendarPutBackDoesNotKeepTheGateClosedLonger) {
  files.write(std::string(kGateStateFile), "closed-until 999999999999\nnext-turn 999999999999\n");
  clock.sleepFor(minutes(1));
  BoardGate::Answer answer = door(1).answer(false);
  EXPECT_LE(answer.untilTurn, minutes(10));
  clock.sleepFor(minutes(10));
  EXPECT_TRUE(rightAnswerAdmitted(1));
}

TEST_F(BoardGateTest, AStateFileThatCannotBeKeptAdmitsNobody) {
  using Call = test_support::MemoryFileSystem::Call;
  for (test_support::MemoryFileSystem::Fault fault :
       {test_support::MemoryFileSystem::Fault{Call::Open, 1, EROFS},
        test_support::MemoryFileSystem::Fault{Call::Write, 1, ENOSPC}}) {
    files.clearFaults();
    files.inject(fault);
    EXPECT_EQ(errorOf([&] { door(1).answer(true); }).code(),
              fault.call == Call::Open ? ErrorCode::PermissionDenied : ErrorCode::DiskFull);
    EXPECT_FALSE(files.locked(std::string(kGateStateFile)));
  }
}

// The fifth wrong answer whose state cannot be written has not closed the
// gate, and the log does not say it has: the next wrong answer closes it,
// and that is told once.
TEST_F(BoardGateTest, TheClosingIsLoggedOnlyOnceItIsKept) {
  using Call = test_support::MemoryFileSystem::Call;
  wrongAnswers(4, 4);
  files.inject({Call::Write, 1, ENOSPC});
  EXPECT_EQ(errorOf([&] { door(4).answer(false); }).code(), ErrorCode::DiskFull);
  EXPECT_EQ(log.shown, "");
  EXPECT_TRUE(rightAnswerAdmitted(4)) << "the gate was closed without a word";
  wrongAnswers(4, 5);
  EXPECT_EQ(std::count(log.shown.begin(), log.shown.end(), '\n'), 1) << log.shown;
}

}  // namespace
}  // namespace yarnspin
