// SPDX-License-Identifier: MIT
// The end of a run on the host's terminate signal, as each kind of line
// makes it: a stream has no DTR and ends without waiting; a serial line (a
// pty here) keeps the pause between its last byte and dropping DTR. What
// is measured is the door's own waits after the signal, as strace sees
// them, not how soon the scheduler lets it exit.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/story_nodes.h"
#include "tests/support/door_harness.h"
#include "tests/support/sysop_screens.h"

namespace yarnspin::testing {
namespace {

// The calls in which a thread waits with a time limit, under each
// architecture's name.
const char* const kWaitCalls =
    "trace=/^(futex|poll|ppoll|select|pselect6|epoll_wait|epoll_pwait|epoll_pwait2|nanosleep|"
    "clock_nanosleep)(_time64)?$";

// `options` that run the door under strace, which writes the door's waits
// with their times to `log`.
DoorOptions tracingWaits(const std::string& log, DoorOptions options = {}) {
  return traced({"-f", "-T", "-e", kWaitCalls}, log, std::move(options));
}

// One wait that ran its whole time: the call as strace shows it, and how
// long it took, in seconds.
struct RanOut {
  std::string call;
  double seconds;
};

// The waits of the thread `thread` that began after the first `signal`
// that any thread of the trace took, and ended because their time ran out
// (a wait that something ended early is left out).
std::vector<RanOut> waitsRunOutAfter(const std::string& traceLog, const std::string& signal,
                                     pid_t thread) {
  static const std::regex line(R"(^(\d+) +(.*)$)");
  static const std::regex resumed(R"(^<\.\.\. (\w+) resumed>.*)");
  static const std::regex ranOut(R"(= (-1 ETIMEDOUT|0 \(Timeout\)|0)( \(.*\))? <(\d+\.\d+)>$)");
  std::ifstream in(traceLog);
  std::string text;
  bool signalled = false;
  std::map<pid_t, bool> startedAfterSignal;  // a call left unfinished, by thread
  std::vector<RanOut> found;
  while (std::getline(in, text)) {
    std::smatch parts;
    if (!std::regex_match(text, parts, line)) continue;
    const pid_t pid = std::stoi(parts[1]);
    const std::string rest = parts[2];
    if (rest.starts_with("--- " + signal + " ")) {
      signalled = true;
      continue;
    }
    if (pid != thread) continue;
    bool afterSignal = signalled;
    std::string call = rest.substr(0, rest.find('('));
    std::smatch resumedParts;
    if (std::regex_match(rest, resumedParts, resumed)) {
      afterSignal = startedAfterSignal[pid];
      call = resumedParts[1];
    } else if (rest.ends_with("<unfinished ...>")) {
      startedAfterSignal[pid] = signalled;
      continue;
    }
    std::smatch result;
    const bool isSleep = call.find("sleep") != std::string::npos;
    if (!afterSignal || !std::regex_search(rest, result, ranOut)) continue;
    // A sleep that returns 0 slept its time; any other call that returns 0
    // timed out only when strace says so.
    if (result[1] == "0" && !isSleep) continue;
    found.push_back({call, std::stod(result[3])});
  }
  return found;
}

std::string describe(const std::vector<RanOut>& waits) {
  std::string text;
  for (const RanOut& wait : waits) text += wait.call + " " + std::to_string(wait.seconds) + " s; ";
  return text;
}

// On a socket, which has no DTR, the door ends on SIGTERM without a wait
// that runs its time: under a host that sends SIGKILL soon after SIGTERM
// (Maximus NG, 250 ms later), the end line is written before the kill.
TEST(LineEnd, AStreamEndsOnTheTerminateSignalWithoutWaiting) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's");
  HostBoard board;
  const std::string traceLog = board.path("waits.trace");
  DoorRun door(board, tracingWaits(traceLog, visitOn(board, kSocketLine)));
  ASSERT_TRUE(expectTitle(door));
  const pid_t doorPid = tracedDoor(door);
  ASSERT_GT(doorPid, 0) << "the door under strace was not found";
  signalWhenWaiting(doorPid, SIGTERM);
  EXPECT_EQ(door.waitExit(10s), 0);
  std::vector<LogLine> log = door.logLines();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text, "Stopped by the host (terminate signal).");
  std::vector<RanOut> waits = waitsRunOutAfter(traceLog, "SIGTERM", doorPid);
  EXPECT_TRUE(waits.empty()) << "waits that ran their time after the signal: " << describe(waits);
}

// A serial line (a pty) keeps the hang-up pause: after SIGTERM the door's
// thread waits it out, 250 ms, before it drops DTR.
TEST(LineEnd, ASerialLineKeepsTheHangUpPauseAfterTheTerminateSignal) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's");
  Board board;
  const std::string traceLog = board.path("waits.trace");
  DoorRun door(board, tracingWaits(traceLog));
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(mainMenuScreen("Test Story")));
  const pid_t doorPid = tracedDoor(door);
  ASSERT_GT(doorPid, 0) << "the door under strace was not found";
  signalWhenWaiting(doorPid, SIGTERM);
  EXPECT_EQ(door.waitExit(10s), 0);
  std::vector<RanOut> waits = waitsRunOutAfter(traceLog, "SIGTERM", doorPid);
  // strace times a call from its entry, a little after the pause's end was set.
  bool paused = std::any_of(waits.begin(), waits.end(),
                            [](const RanOut& wait) { return wait.seconds >= 0.24; });
  EXPECT_TRUE(paused) << "no wait of 250 ms after the signal: " << describe(waits);
}

}  // namespace
}  // namespace yarnspin::testing
