// SPDX-License-Identifier: MIT
#include "tests/support/door_waits.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <signal.h>
#include <sys/syscall.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

namespace yarnspin::testing {
namespace {

// The system call a thread is blocked in, from /proc/PID/syscall: its number
// and its first three arguments.
struct Blocked {
  long number = -1;
  std::array<unsigned long, 3> arguments = {};
};

// The door's own thread's call; std::nullopt while it runs in user space
// (or the process is gone).
std::optional<Blocked> blockedIn(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number;
  // The kernel writes "running" for a thread that is not blocked and a negative number for one
  // blocked outside a system call. Refusing both also means that no number from here can equal the
  // -1 that fills the call tables.
  if (!(in >> number) || number == "running" || number.starts_with('-')) return std::nullopt;
  Blocked blocked;
  blocked.number = std::stol(number);
  // The arguments follow the number in hexadecimal with a 0x prefix, which base 16 accepts. A line
  // that breaks off early counts as no call at all, so no predicate sees half-filled arguments.
  for (unsigned long& argument : blocked.arguments) {
    std::string hex;
    if (!(in >> hex)) return std::nullopt;
    argument = std::stoul(hex, nullptr, 16);
  }
  return blocked;
}

template <std::size_t N>
bool isOneOf(long number, const std::array<long, N>& calls) {
  return std::find(calls.begin(), calls.end(), number) != calls.end();
}

// The calls under each architecture's names; -1 fills the names it lacks.
constexpr std::array<long, 3> kPollCalls = {
#ifdef SYS_poll
    SYS_poll,
#else
    -1,
#endif
#ifdef SYS_ppoll
    SYS_ppoll,
#else
    -1,
#endif
#ifdef SYS_ppoll_time64
    SYS_ppoll_time64,
#else
    -1,
#endif
};

// Both calls take the operation as their second argument, so isAt reads arguments[1] whichever one
// matched.
constexpr std::array<long, 2> kFutexCalls = {
#ifdef SYS_futex
    SYS_futex,
#else
    -1,
#endif
#ifdef SYS_futex_time64
    SYS_futex_time64,
#else
    -1,
#endif
};

constexpr std::array<long, 2> kFcntlCalls = {
#ifdef SYS_fcntl
    SYS_fcntl,
#else
    -1,
#endif
#ifdef SYS_fcntl64
    SYS_fcntl64,
#else
    -1,
#endif
};

// The second argument of fcntl is its command. Only the commands that wait for a lock count;
// F_SETLK and F_OFD_SETLK return at once when the lock is taken.
bool isLockWait(const Blocked& call) {
  if (!isOneOf(call.number, kFcntlCalls)) return false;
  const unsigned long command = call.arguments[1];
#ifdef F_SETLKW64
  if (command == F_SETLKW64) return true;
#endif
  return command == F_SETLKW || command == F_OFD_SETLKW;
}

// Judges by call number and arguments alone; whether the threads really sleep is for awaitBlocked
// to check.
bool isAt(const Blocked& call, Wait wait) {
  switch (wait) {
    // The mask strips the flag bits from the futex operation: a private wait shows as 0x89, which
    // is FUTEX_WAIT_BITSET (9) with FUTEX_PRIVATE_FLAG (128), and compares as 9.
    case Wait::OnTheLine:
      // A condition variable waits with FUTEX_WAIT_BITSET; a mutex that is
      // held elsewhere with FUTEX_WAIT or FUTEX_LOCK_PI.
      return isOneOf(call.number, kPollCalls) ||
             (isOneOf(call.number, kFutexCalls) &&
              (call.arguments[1] & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET);
    case Wait::ForALock:
      return isLockWait(call);
    // The descriptor must be 0; a read from any other one is a different wait.
    case Wait::ForAHostKey:
      return call.number == SYS_read && call.arguments[0] == 0;
    case Wait::ForAProgram:
#ifdef SYS_wait4
      if (call.number == SYS_wait4) return true;
#endif
      return call.number == SYS_waitid;
  }
  return false;
}

// Only the variable's presence counts, not its value. When it is set, awaitBlocked skips the look
// at the system call.
bool underQemu() {
  return std::getenv("YARNSPIN_UNDER_QEMU") != nullptr;
}

// True once `atWait` holds for the door's own thread's call and every thread
// of `pid` sleeps, two looks in a row; false when that did not happen by
// `deadline` or the process is gone.
bool awaitBlocked(pid_t pid, const std::function<bool(const Blocked&)>& atWait,
                  std::chrono::steady_clock::time_point deadline) {
  // Counts good looks in a row. The thread list and the system call are read one after the other,
  // so a single look can mix two moments; the second one guards against a door just passing
  // through.
  int looks = 0;
  while (looks < 2) {
    // Checked before each look, so a timeout of zero gives false without looking, and so does a
    // deadline that passes after the first good look.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::vector<ThreadStatus> threads = threadsOf(pid);
    // This must come before all_of, which is true for an empty list and would take a process that
    // is gone for a sleeping one.
    if (threads.empty()) return false;
    bool asleep = std::all_of(threads.begin(), threads.end(),
                              [](const ThreadStatus& t) { return t.state == 'S'; });
    if (asleep && !underQemu()) {
      std::optional<Blocked> call = blockedIn(pid);
      asleep = call && atWait(*call);
    }
    // One bad look starts the count afresh: good, bad, good leaves it at 1, and another good look
    // must follow.
    looks = asleep ? looks + 1 : 0;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The phrases complete "the door never waited ..." in signalWhenWaiting's failure message.
const char* describe(Wait wait) {
  switch (wait) {
    case Wait::OnTheLine:
      return "on the caller's line";
    case Wait::ForALock:
      return "for a lock";
    case Wait::ForAHostKey:
      return "for the host's key";
    case Wait::ForAProgram:
      return "for a program";
  }
  return "";
}

}  // namespace

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  // The cast drops the fraction, so 1.9 ms left gives 1 and 0.9 ms gives 0. A negative result must
  // not reach poll, which takes it as a wait without end.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::vector<ThreadStatus> threadsOf(pid_t pid) {
  std::vector<ThreadStatus> threads;
  const std::string task = "/proc/" + std::to_string(pid) + "/task/";
  DIR* dir = opendir(task.c_str());
  // An empty list is how callers learn that the process is gone.
  if (!dir) return threads;
  while (dirent* entry = readdir(dir)) {
    std::string tid = entry->d_name;
    if (tid == "." || tid == "..") continue;
    std::ifstream status(task + tid + "/status");
    ThreadStatus thread;
    bool seen = false;  // a thread that ended meanwhile has no status
    for (std::string line; std::getline(status, line);) {
      std::istringstream fields(line);
      std::string key;
      fields >> key;
      if (key == "Name:") fields >> thread.name;
      // The line reads like "State: S (sleeping)"; the first character after the key is the state.
      if (key == "State:") seen = static_cast<bool>(fields >> thread.state);
      if (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:") {
        long count = 0;
        fields >> count;
        thread.switches += count;
        // The two keys differ in their first letter, so 'v' picks the voluntary count; switches
        // adds up both.
        if (key[0] == 'v') thread.voluntary = count;
      }
    }
    if (!seen) continue;
    // The thread whose id equals the pid goes to the front, whatever order readdir gives, because
    // sleepsOfDoorThread reads the first entry.
    if (tid == std::to_string(pid)) {
      threads.insert(threads.begin(), thread);
    } else {
      threads.push_back(thread);
    }
  }
  closedir(dir);
  return threads;
}

long cpuTicksOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name stands in parentheses as field 2 and may itself hold spaces or parentheses,
  // so fields are counted from the last ")".
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  // The text after ") " begins with field 3, hence the start at 3. With 25 in field 14 and 5 in
  // field 15 the result is 30.
  for (int i = 3; fields >> field && i <= 15; ++i) {
    if (i >= 14) ticks += std::stol(field);  // utime and stime
  }
  return ticks;
}

long sleepsOfDoorThread(pid_t pid) {
  std::vector<ThreadStatus> threads = threadsOf(pid);
  return threads.empty() ? -1 : threads.front().voluntary;
}

bool awaitDoorWaiting(pid_t pid, Wait wait, std::chrono::milliseconds timeout) {
  return awaitBlocked(
      pid, [wait](const Blocked& call) { return isAt(call, wait); },
      std::chrono::steady_clock::now() + timeout);
}

bool awaitDoorWaitingForLockOn(pid_t pid, const std::string& path,
                               std::chrono::milliseconds timeout) {
  std::error_code error;
  // The links in /proc/PID/fd show resolved paths, so `path` is resolved too before they are
  // compared. The file must exist already, otherwise the result is false at once.
  const std::filesystem::path wanted = std::filesystem::canonical(path, error);
  if (error) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd/";
  return awaitBlocked(
      pid,
      [&](const Blocked& call) {
        if (!isLockWait(call)) return false;
        std::error_code unread;
        // The first argument of fcntl is the descriptor, a number in the door's own table, so it
        // is looked up under the door's /proc entry and not in this process.
        auto target =
            std::filesystem::read_symlink(fds + std::to_string(call.arguments[0]), unread);
        return !unread && target == wanted;
      },
      std::chrono::steady_clock::now() + timeout);
}

bool awaitDoorWaitingAgain(pid_t pid, long sleepsBefore, Wait wait,
                           std::chrono::milliseconds timeout) {
  // One deadline covers both stages, so time spent on the first is gone from the second.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    long sleeps = sleepsOfDoorThread(pid);
    if (sleeps < 0) return false;
    // While the door is still in its old wait the count stands still: with sleepsBefore at 12,
    // only 13 or more shows a new sleep. Without this stage awaitBlocked could accept the old
    // wait. The caller must therefore read sleepsBefore before it wakes the door.
    if (sleeps > sleepsBefore) break;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return awaitBlocked(
      pid, [wait](const Blocked& call) { return isAt(call, wait); }, deadline);
}

std::string doorThreadCall(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  std::string number, first, second;
  if (!(in >> number)) return "gone";
  // A running thread's line holds one word only, which is returned as it is.
  if (!(in >> first >> second)) return number;
  return "system call " + number + " (" + first + ", " + second + ", ...)";
}

void signalWhenWaiting(pid_t pid, int signo, Wait wait) {
  // SIGKILL skips the wait through the short circuit. ADD_FAILURE does not leave the function, so
  // the signal is sent after a failed wait too.
  if (signo != SIGKILL && !awaitDoorWaiting(pid, wait, 10s)) {
    ADD_FAILURE() << "the door never waited " << describe(wait) << " before signal " << signo
                  << "; its thread: " << doorThreadCall(pid);
  }
  ::kill(pid, signo);
}

}  // namespace yarnspin::testing
