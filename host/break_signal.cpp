#include "host/break_signal.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace yarnspin {
namespace {

std::atomic<int> breaksRecorded{0};
int pipeFds[2] = {-1, -1};

void onInterrupt(int) {
  int savedErrno = errno;
  breaksRecorded.fetch_add(1);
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

BreakSignal& BreakSignal::instance() noexcept {
  static BreakSignal watch;
  return watch;
}

BreakSignal& BreakSignal::install() {
  static std::once_flag once;
  std::call_once(once, [] {
    makePipe();
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
  });
  return instance();
}

void BreakSignal::check() {
  if (breaksRecorded.load() > 0) throw HostBreak{};
}

bool BreakSignal::stopAtOnce() const noexcept {
  return breaksRecorded.load() > 1;
}

int BreakSignal::wakeFd() noexcept {
  makePipe();
  return pipeFds[0];
}

}  // namespace yarnspin
