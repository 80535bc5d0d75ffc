// SPDX-License-Identifier: MIT
#include "host/break_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>

#include "base/line_device.h"

namespace yarnspin {
namespace {

// The first of SIGINT, SIGHUP and SIGTERM to come decides how the run ends;
// every one of them counts towards stopping at once.
std::atomic<int> firstSignal{0};
std::atomic<int> signalsRecorded{0};
int pipeFds[2] = {-1, -1};
std::atomic<CallEndSignal*> callEnd{nullptr};

void onSignal(int signo) {
  // The write and the timer calls behind `signalled` may change errno under the code that was
  // interrupted.
  int savedErrno = errno;
  int none = 0;
  // Succeeds only from 0: SIGTERM followed by SIGINT leaves SIGTERM here, with a count of 2.
  firstSignal.compare_exchange_strong(none, signo);
  signalsRecorded.fetch_add(1);
  if (pipeFds[1] >= 0) {
    char byte = 1;
    // A full pipe drops the byte instead of blocking the handler; its reader has bytes waiting
    // anyway.
    [[maybe_unused]] ssize_t n = write(pipeFds[1], &byte, 1);
  }
  if (CallEndSignal* ends = callEnd.load()) ends->signalled();
  errno = savedErrno;
}

void makePipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
  });
}

}  // namespace

BreakSignal& BreakSignal::instance() noexcept {
  static BreakSignal watch;
  return watch;
}

BreakSignal& BreakSignal::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Comes before the handlers, so that the first signal already finds the pipe.
    makePipe();
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls don't report the signal, so a blocked wait learns of it through the pipe or
    // the CallEndSignal.
    action.sa_flags = SA_RESTART;
    for (int signo : kBreakSignals) sigaction(signo, &action, nullptr);
  });
  return instance();
}

void BreakSignal::check() {
  // Nothing sets this back to 0: once a signal has come, each later check throws again.
  switch (firstSignal.load()) {
    case 0:
      return;
    case SIGINT:
      throw HostBreak{};
    case SIGHUP:
      throw CallerGone{std::string(kHangUpSignal)};
    default:
      throw CallerGone{std::string(kTerminateSignal)};
  }
}

bool BreakSignal::asked() const noexcept {
  return firstSignal.load() != 0;
}

bool BreakSignal::stopAtOnce() const noexcept {
  return signalsRecorded.load() > 1;
}

void BreakSignal::tell(CallEndSignal* ends) noexcept {
  callEnd.store(ends);
}

int BreakSignal::wakeFd() const noexcept {
  // Lets this work before `install` too; the result is -1 when the pipe could not be made.
  makePipe();
  return pipeFds[0];
}

}  // namespace yarnspin
