// SPDX-License-Identifier: MIT
// The end of a run on the host's terminate signal, as each kind of line
// makes it: a stream has no DTR and ends without waiting; a serial line (a
// pty here) keeps the pause between its last byte and dropping DTR. What
// is measured is the door's own waits after the signal, as strace sees
// them, not how soon the scheduler lets it exit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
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

// strace's options that write the door's waits, with their times, to `log`.
std::vector<std::string> tracingWaits(const std::string& log) {
  return {"-f", "-qq", "-T", "-o", log, "-e", kWaitCalls};
}

// Where strace is, by the search path; empty when it is not found.
std::string stracePath() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    std::string_view dir = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    std::string candidate = std::string(dir) + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

// The door that the tracer `tracer` runs, or -1.
pid_t doorUnder(pid_t tracer) {
  const std::filesystem::path door = std::filesystem::canonical(YARNSPIN_DOOR_PATH);
  const std::string children =
      "/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children";
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(children);
    for (pid_t child = 0; in >> child;) {
      std::error_code error;
      auto program =
          std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error);
      if (!error && program == door) return child;
    }
    std::this_thread::sleep_for(2ms);
  }
  return -1;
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

// The door's options for a traced run: the leak check cannot run under a tracer.
std::map<std::string, std::optional<std::string>> tracedEnvironment() {
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {{"ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0"}};
}

// On a socket, which has no DTR, the door ends on SIGTERM without a wait
// that runs its time: under a host that sends SIGKILL soon after SIGTERM
// (Maximus NG, 250 ms later), the end line is written before the kill.
TEST(LineEnd, AStreamEndsOnTheTerminateSignalWithoutWaiting) {
  YARNSPIN_SKIP_WITHOUT_STRACE();
  YARNSPIN_SKIP_UNDER_QEMU("strace follows qemu, whose program is not the door's");
  HostBoard board;
  board.writeNested("node1/door32.sys", door32Sys({.handle = "3"}));
  const std::string traceLog = board.path("waits.trace");
  std::vector<std::string> arguments = tracingWaits(traceLog);
  for (std::string word : {std::string(YARNSPIN_DOOR_PATH), std::string("--fd"), std::string("3"),
                           board.path("node1/door32.sys")}) {
    arguments.push_back(word);
  }
  DoorRun door(board, {.carrier = Carrier::UnixSocket,
                       .arguments = arguments,
                       .doorFd = 3,
                       .environment = tracedEnvironment(),
                       .program = stracePath()});
  ASSERT_TRUE(expectTitle(door));
  const pid_t doorPid = doorUnder(door.pid());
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
  DoorOptions options;
  options.environment = tracedEnvironment();
  options.runner = {"strace"};
  for (const std::string& word : tracingWaits(traceLog)) options.runner.push_back(word);
  DoorRun door(board, options);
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
