// SPDX-License-Identifier: MIT
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/unique_fd.h"
#include "tests/support/printable.h"

// In a cross build's end-to-end pass every program runs under qemu-user:
// a test that cannot hold there (strace sees qemu, not the door it
// emulates) skips with the reason.
#define YARNSPIN_SKIP_UNDER_QEMU(why)                                                   \
  do {                                                                                  \
    if (std::getenv("YARNSPIN_UNDER_QEMU")) GTEST_SKIP() << "under qemu-user: " << why; \
  } while (false)

namespace yarnspin::testing {

using namespace std::chrono_literals;

// A temporary board directory holding the door's start-up files, removed
// when the board goes. By default: reginfo.txt with the password "secret",
// sysfil.loc naming the board directory itself, story.ttl "Test Story" and a
// door.sys for COM1 at 2400 bit/s whose caller is "Ann Lee".
class Board {
 public:
  Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;
  ~Board();

  const std::string& dir() const { return dir_; }
  std::string path(std::string_view name) const;

  void write(std::string_view name, std::string_view bytes) const;
  std::string read(std::string_view name) const;  // fails the test when missing
  bool exists(std::string_view name) const;
  void remove(std::string_view name) const;

  // Writes door.sys with these lines, each ended by CR LF.
  void writeDropFile(const std::vector<std::string>& lines) const;
  // The ten lines of a door.sys: port line, speed line, seven fillers, caller.
  static std::vector<std::string> dropFileLines(std::string port = "COM1:",
                                                std::string speed = "2400",
                                                std::string caller = "Ann Lee");

 private:
  std::string dir_;
};

struct DoorOptions {
  // Extra environment for the door; a value of std::nullopt removes the variable.
  std::map<std::string, std::optional<std::string>> environment = {};
  // When false, YARNSPIN_COM1 is not pointed at the test's pty (the test
  // sets it through `environment`, e.g. to an RFC 2217 server).
  bool com1OnPty = true;
  // When true, the door's standard input and output are a terminal of their
  // own (the host's keyboard and screen), read with console() and typed on
  // with typeOnConsole().
  bool consoleIsTerminal = false;
  // A program and its arguments that run the door (e.g. strace with a fault
  // to inject); the door's path is added as the last argument.
  std::vector<std::string> runner = {};
};

// The built door, started in a board directory with COM1 on a new pty whose
// other end the test holds and plays the caller on. Standard input is
// /dev/null; standard output and error are collected as the console.
class DoorRun {
 public:
  explicit DoorRun(const Board& board, DoorOptions options = {});
  DoorRun(const DoorRun&) = delete;
  DoorRun& operator=(const DoorRun&) = delete;
  ~DoorRun();  // kills the door if it still runs

  // Sends bytes to the door as the caller's terminal would.
  void send(std::string_view bytes);

  // Returns the bytes received since the last read up to and including the
  // first `marker`; fails the test (and returns what came) when the marker
  // does not arrive within `timeout`.
  std::string readUntil(std::string_view marker, std::chrono::milliseconds timeout = 5s);
  // The same without failing the test: std::nullopt (and the bytes left
  // unread) when the marker does not arrive in time, or the line closes or
  // the door ends before it.
  std::optional<std::string> tryReadUntil(std::string_view marker,
                                          std::chrono::milliseconds timeout = 5s);
  // Reads up to whichever of `markers` comes first; returns its index and the
  // bytes up to and including it, or std::nullopt as tryReadUntil does.
  std::optional<std::pair<std::size_t, std::string>> tryReadUntilAny(
      const std::vector<std::string>& markers, std::chrono::milliseconds timeout = 5s);
  // Returns whatever arrives (after what is already unread) within `window`.
  std::string readFor(std::chrono::milliseconds window);
  // Returns everything still unread plus all that comes until the door
  // closes the line or `timeout` passes.
  std::string readToEnd(std::chrono::milliseconds timeout = 5s);

  // Waits for the door to exit; returns its exit status, or -1 (test failed)
  // when it did not exit in time or died of a signal.
  int waitExit(std::chrono::milliseconds timeout = 5s);
  // Waits for the door (or its runner) to end however it ends, without
  // failing the test: its wait status as waitpid gives it (WIFSIGNALED for a
  // door killed by a signal), or std::nullopt when it still runs after `timeout`.
  std::optional<int> waitStatus(std::chrono::milliseconds timeout = 5s);
  bool running();

  // Sends a signal to the door (SIGINT is the host's Ctrl+C), once it waits
  // (see signalWhenWaiting).
  void signal(int signo);

  // What the door wrote to its standard output and error so far.
  std::string console();
  // With a terminal console: waits until `text` has appeared on it.
  bool consoleShows(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // With a terminal console: types `bytes` on the host's keyboard.
  void typeOnConsole(std::string_view bytes);

  pid_t pid() const { return pid_; }
  // The pty's caller side (master) and the door's side (slave), for termios checks.
  int callerFd() const { return master_.get(); }
  int lineFd() const { return slave_.get(); }
  const std::string& linePath() const { return slavePath_; }
  // Closes the test's own hold on the door's side of the pty, so that the
  // door's close is seen as a hang-up.
  void releaseLine();
  // Closes the caller's side: the caller hangs up.
  void hangUp();

 private:
  // Reads what the door sent, waiting until `deadline` for it; false when
  // nothing came, the line closed or (with `untilExit`) the door ended.
  bool pump(std::chrono::steady_clock::time_point deadline, bool untilExit = false);
  // Pumps until a marker is unread; the index of the earliest one, if any.
  std::optional<std::size_t> awaitAny(const std::vector<std::string_view>& markers,
                                      std::chrono::milliseconds timeout);
  void reaped(int waitStatus);
  // Waits until the door has ended or `deadline` has come (without a pidfd,
  // a short while).
  void awaitEnd(std::chrono::steady_clock::time_point deadline);

  pid_t pid_ = -1;
  UniqueFd pidfd_;  // the door's pidfd: readable once it has ended
  UniqueFd master_;
  UniqueFd slave_;
  std::string slavePath_;
  std::string consolePath_;
  UniqueFd consoleMaster_;
  std::string consoleSeen_;
  std::string unread_;
  bool lineClosed_ = false;
  std::optional<int> status_;
  std::optional<int> waitStatus_;
};

// The main menu exactly as the door draws it for `title`.
std::string mainMenuScreen(std::string_view title);

// `text` with every {dir} replaced by the board's directory as the door
// sees it (its real path), for the console lines that name files.
std::string inBoard(const Board& board, std::string text);

// The milliseconds left until `deadline`, as poll takes them: 0 once it has passed.
int remainingMs(std::chrono::steady_clock::time_point deadline);

// The test's environment, as "NAME=VALUE" entries, with `overrides` applied:
// a value replaces the variable, std::nullopt removes it.
std::vector<std::string> environmentWith(
    const std::map<std::string, std::optional<std::string>>& overrides);

// One thread of a process, as /proc/PID/task/TID/status shows it.
struct ThreadStatus {
  std::string name;
  char state = '?';   // 'S' while it sleeps
  long switches = 0;  // voluntary and involuntary context switches
  long voluntary = 0;
};

// The threads of process `pid`, its own thread (whose id is the pid) first;
// none once it is gone.
std::vector<ThreadStatus> threadsOf(pid_t pid);

// True once every thread of process `pid` has been asleep for two looks in
// a row, a millisecond apart; false when that did not happen in `timeout`
// or the process is gone.
bool awaitAllThreadsAsleep(pid_t pid, std::chrono::milliseconds timeout);

// How often the door's own thread (that of process `pid`) has gone to sleep
// so far: its voluntary context switches; -1 once the process is gone.
long sleepsOfDoorThread(pid_t pid);

// True once the door's own thread has gone to sleep again since it had slept
// `sleepsBefore` times (sleepsOfDoorThread), and then every thread sleeps
// (as awaitAllThreadsAsleep): the door took what woke it and waits once more.
// False when that did not happen in `timeout` or the process is gone.
bool awaitDoorAsleepAgain(pid_t pid, long sleepsBefore, std::chrono::milliseconds timeout);

// True once the door's own thread (that of process `pid`) is blocked in the
// system call `number` (SYS_read, ...) whose first argument is
// `firstArgument` (a descriptor), as /proc/PID/syscall shows it; false when
// that did not happen in `timeout` or the process is gone.
bool awaitDoorThreadBlockedIn(pid_t pid, long number, unsigned long firstArgument,
                              std::chrono::milliseconds timeout);

// As awaitDoorThreadBlockedIn, for a call whose first argument is a
// descriptor of the file at `path` (compared by its real path).
bool awaitDoorThreadBlockedOnFile(pid_t pid, long number, const std::string& path,
                                  std::chrono::milliseconds timeout);

// The CPU time (user and system, every thread) that process `pid` has used,
// in clock ticks; -1 once it is gone.
long cpuTicksOf(pid_t pid);

// Sends `signo` to `pid` once all its threads sleep (for at most a second),
// so that the signal meets the door in a wait rather than halfway to one.
// A ThreadSanitizer build runs a handler for a signal that comes between
// two of its calls only later, and can lose it on the way into a wait.
// SIGKILL goes at once: it has no handler and may cut anywhere.
void signalWhenWaiting(pid_t pid, int signo);

}  // namespace yarnspin::testing
