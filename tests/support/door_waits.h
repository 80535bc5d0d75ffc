// SPDX-License-Identifier: MIT
// What a running door is doing, as /proc shows it: its threads, its CPU
// time, and the system call its own thread is blocked in. A test that acts
// on the door at one of its waits (a signal, a change of a modem line)
// first waits for the door to be there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace yarnspin::testing {

using namespace std::chrono_literals;

// The milliseconds left until `deadline`, as poll takes them: 0 once it has passed.
int remainingMs(std::chrono::steady_clock::time_point deadline);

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

// The CPU time (user and system, every thread) that process `pid` has used,
// in clock ticks; -1 once it is gone.
long cpuTicksOf(pid_t pid);

// How often the door's own thread (that of process `pid`) has gone to sleep
// so far: its voluntary context switches; -1 once the process is gone.
long sleepsOfDoorThread(pid_t pid);

// A wait of the door's own thread, told apart by the system call it is
// blocked in. A thread that sleeps on a mutex, in a write to a full pty or
// in a lock's wait is asleep too, but not at the wait a test means.
enum class Wait {
  // A wait on the caller's line: poll on the device (a key, room to send)
  // or a condition variable that the line's I/O thread signals (a key, a
  // modem line, the drain), whichever the line's port uses.
  OnTheLine,
  // fcntl's wait for a file's lock.
  ForALock,
  // A read of standard input: the host's key on a terminal console.
  ForAHostKey,
  // wait4 for a program the door started (the sysop's copy program).
  ForAProgram,
};

// True once the door's own thread (that of process `pid`) is blocked in
// `wait` and every other thread sleeps, for two looks in a row a
// millisecond apart; false when that did not happen in `timeout` or the
// process is gone. Under qemu-user, whose /proc shows qemu's own calls, only
// that every thread sleeps.
bool awaitDoorWaiting(pid_t pid, Wait wait, std::chrono::milliseconds timeout);

// As awaitDoorWaiting, for a wait for the lock of the file at `path`: the
// descriptor fcntl waits on is that file (compared by its real path).
bool awaitDoorWaitingForLockOn(pid_t pid, const std::string& path,
                               std::chrono::milliseconds timeout);

// True once the door's own thread has gone to sleep again since it had slept
// `sleepsBefore` times (sleepsOfDoorThread), and is then at `wait` (as
// awaitDoorWaiting): the door took what woke it and waits once more. False
// when that did not happen in `timeout` or the process is gone.
bool awaitDoorWaitingAgain(pid_t pid, long sleepsBefore, Wait wait,
                           std::chrono::milliseconds timeout);

// The system call the door's own thread is in, for failure messages
// ("futex 0x89", "running", "gone").
std::string doorThreadCall(pid_t pid);

// Sends `signo` to `pid` once its thread is at `wait` (awaitDoorWaiting, for
// at most 10 s), so that the signal meets the door in the wait rather than
// halfway to one: a ThreadSanitizer build runs a handler for a signal that
// comes between two of its calls only later, and can lose it on the way into
// a wait. When the door never gets there, the test fails, and the signal is
// sent all the same so that the run still ends. SIGKILL goes at once: it has
// no handler and may cut anywhere.
void signalWhenWaiting(pid_t pid, int signo, Wait wait = Wait::OnTheLine);

}  // namespace yarnspin::testing
