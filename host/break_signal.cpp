#include "host/break_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace yarnspin {
namespace {

std::atomic<bool> breakRecorded{false};
int pipeFds[2] = {-1, -1};

void onInterrupt(int) {
  int savedErrno = errno;
  breakRecorded.store(true);
  if (pipeFds[1] >= 0) {
    char byte = 1;
    [[maybe_unused]] ssize_t n = write(pipeFds[1], &byte, 1);
  }
  errno = savedErrno;
}

void makePipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) pipeFds[0] = pipeFds[1] = -1;
  });
}

}  // namespace

void BreakSignal::install() {
  makePipe();
  struct sigaction action = {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
}

void BreakSignal::check() {
  if (breakRecorded.load()) throw HostBreak{};
}

int BreakSignal::wakeFd() noexcept {
  makePipe();
  return pipeFds[0];
}

}  // namespace yarnspin
