// SPDX-License-Identifier: MIT
#include "host/modem_watcher.h"

#include <linux/serial.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>

#include "host/wake_signal.h"
#include "line/gone_reasons.h"

namespace yarnspin {
namespace {

// Answers the status calls with ioctls on the device and runs the thread that tells the line of
// changes. That thread alternates between a blocking wait and a fresh reading of the lines, or
// takes timed samples where the driver has no such wait. The destructor and the thread settle the
// shutdown through stop_ and exited_, both under mutex_.
constexpr int kWatchedLines = TIOCM_DSR | TIOCM_CTS | TIOCM_CD;
// How often the watcher's stop interrupts its wait until it has left.
constexpr std::chrono::milliseconds kInterruptRepeat{20};

class DeviceStatus final : public SerialStatus {
 public:
  explicit DeviceStatus(int fd) : fd_(fd) { wakeSignal(); }

  int readModemLines(ModemLines& lines) noexcept override {
    int bits = 0;
    if (::ioctl(fd_, TIOCMGET, &bits) != 0) return errno;
    lines = {(bits & TIOCM_DSR) != 0, (bits & TIOCM_CTS) != 0, (bits & TIOCM_CD) != 0};
    return 0;
  }
  int awaitModemChange() noexcept override {
    return ::ioctl(fd_, TIOCMIWAIT, kWatchedLines) == 0 ? 0 : errno;
  }
  void interruptWait(std::thread& waiter) noexcept override {
    pthread_kill(waiter.native_handle(), wakeSignal());
  }
  int readLostBytes(LostByteCounts& counts) noexcept override {
    serial_icounter_struct counters = {};
    if (::ioctl(fd_, TIOCGICOUNT, &counters) != 0) return errno;
    // Running totals: a reader finds new losses by comparing them with its previous reading.
    counts = {counters.overrun, counters.buf_overrun};
    return 0;
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<SerialStatus> deviceStatus(int fd) {
  return std::make_unique<DeviceStatus>(fd);
}

bool isUnsupportedCall(int err) {
  return err == ENOTTY || err == EINVAL || err == ENOSYS;
}

ModemWatcher::ModemWatcher(SerialStatus& status, PortSide& line) : status_(status), line_(line) {
  thread_ = std::thread([this] { run(); });
}

ModemWatcher::~ModemWatcher() {
  MutexLock lock(mutex_);
  stop_ = true;
  stopped_.signalAll(mutex_);
  // An interruption that comes just before the thread enters its wait is
  // missed, so it is made again until the thread has left.
  while (!exited_) {
    // exited_ is still false and join() has not run, so the thread's handle is valid here. The
    // wait below gives up the mutex, which the thread needs to see stop_ and to set exited_.
    status_.interruptWait(thread_);
    stopped_.waitUntil(mutex_, std::chrono::steady_clock::now() + kInterruptRepeat);
  }
  lock.unlock();
  thread_.join();
}

bool ModemWatcher::stopping() {
  MutexLock lock(mutex_);
  return stop_;
}

void ModemWatcher::report() {
  ModemLines lines;
  if (status_.readModemLines(lines) == 0) line_.setModemLines(lines);
}

void ModemWatcher::run() {
  bool sampling = false;
  while (!stopping()) {
    if (sampling) {
      report();
      // Until the next sample is due or the watcher stops.
      MutexLock lock(mutex_);
      // Counted from after the reading, so two samples are at least 55 ms apart; an early wake-up
      // waits again for the same moment.
      auto due = std::chrono::steady_clock::now() + kSampleStep;
      while (!stop_ && std::chrono::steady_clock::now() < due) stopped_.waitUntil(mutex_, due);
      continue;
    }
    int result = status_.awaitModemChange();
    if (result == 0) {
      report();
    } else if (result == EIO) {
      line_.markGone(kHungUp);  // the device went away
      break;
    } else if (result != EINTR) {
      // Sampling, once chosen, lasts until the stop. EINTR takes no branch and just leads back to
      // the stopping() check.
      sampling = isUnsupportedCall(result);
      if (!sampling) break;
    }
  }
  // Each way out of the loop comes through here, since the destructor waits for exited_ even when
  // the watching ended long before.
  MutexLock lock(mutex_);
  exited_ = true;
  stopped_.signalAll(mutex_);
}

}  // namespace yarnspin
