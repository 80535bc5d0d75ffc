// SPDX-License-Identifier: MIT
#include "host/call_end_signal.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/line_device.h"
#include "host/break_signal.h"
#include "host/wake_signal.h"
#include "line/gone_reasons.h"

namespace yarnspin {
namespace {

// How often an ending wait is interrupted until it has left its call.
constexpr long kRepeatNanoseconds = 10'000'000;

timespec timespecOf(Instant instant) {
  auto since = instant.time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// A timer id kept in an atomic integer, whatever type timer_t is.
std::intptr_t idOf(timer_t timer) {
  static_assert(sizeof(timer_t) <= sizeof(std::intptr_t));
  std::intptr_t id = 0;
  std::memcpy(&id, &timer, sizeof timer);
  return id;
}

timer_t timerOf(std::intptr_t id) {
  timer_t timer;
  std::memcpy(&timer, &id, sizeof timer);
  return timer;
}

}  // namespace

void CallEndSignal::check() {
  breaks_.check();
  if (!callerGone_.load()) return;
  MutexLock lock(reasonMutex_);
  throw CallerGone{goneReason_ ? *goneReason_ : std::string(kHungUp)};
}

void CallEndSignal::callerGone(std::string_view reason) noexcept {
  {
    MutexLock lock(reasonMutex_);
    if (!goneReason_) goneReason_ = std::string(reason);
  }
  callerGone_.store(true);
  interruptWaiters();
}

void CallEndSignal::signalled() noexcept {
  interruptWaiters();
}

void CallEndSignal::interruptWaiters() noexcept {
  // timer_settime is safe in a signal handler. A timer that its waiter has
  // just deleted fails the call, which does no harm.
  const itimerspec now = {{0, kRepeatNanoseconds}, {0, 1}};
  for (std::atomic<std::intptr_t>& waiter : waiters_) {
    std::intptr_t id = waiter.load();
    if (id != kNoTimer) timer_settime(timerOf(id), 0, &now, nullptr);
  }
}

CallEndSignal::Interruption::Interruption(CallEndSignal* ends, Instant deadline) noexcept
    : ends_(ends) {
  sigevent event = {};
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = wakeSignal();
#ifdef sigev_notify_thread_id
  event.sigev_notify_thread_id = gettid();
#else
  event._sigev_un._tid = gettid();  // glibc before 2.38 has no name for it
#endif
  timer_t timer;
  // The steady clock is CLOCK_MONOTONIC.
  if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    failure_ = errno;
    return;
  }
  timer_ = idOf(timer);
  const itimerspec atDeadline = {{0, kRepeatNanoseconds}, timespecOf(deadline)};
  if (deadline != kNoDeadline && timer_settime(timer, TIMER_ABSTIME, &atDeadline, nullptr) != 0) {
    failure_ = errno;
    return;
  }
  if (!ends_) return;
  // The host's signals go to another thread of the door (the line's), whose
  // handler interrupts this one; here they would only restart its call.
  sigset_t breaks;
  sigemptyset(&breaks);
  for (int signo : kBreakSignals) sigaddset(&breaks, signo);
  pthread_sigmask(SIG_BLOCK, &breaks, &savedMask_);
  masked_ = true;
  for (std::size_t i = 0; i < kWaiterSlots; ++i) {
    std::intptr_t free = kNoTimer;
    if (ends_->waiters_[i].compare_exchange_strong(free, timer_)) {
      slot_ = static_cast<int>(i);
      break;
    }
  }
  // An end that came before the slot was taken did not see it: the waiter's
  // check, which comes after this, sees the end instead.
  if (slot_ < 0) failure_ = EAGAIN;  // more waiters at once than the door ever has
}

CallEndSignal::Interruption::~Interruption() {
  if (slot_ >= 0) ends_->waiters_[static_cast<std::size_t>(slot_)].store(kNoTimer);
  if (timer_ != kNoTimer) timer_delete(timerOf(timer_));
  // A signal that no other thread could take is taken here now.
  if (masked_) pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

}  // namespace yarnspin
