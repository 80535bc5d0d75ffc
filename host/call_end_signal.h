// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/call_end.h"
#include "base/clock.h"
#include "base/host_break.h"
#include "base/mutex.h"

namespace yarnspin {

// The host's CallEnd. It learns of the end from the host's signals (the
// break signal's handler calls `signalled`) and from the caller's line,
// whose I/O thread calls `callerGone` when the caller hangs up; `check`
// throws as the break's own check does, or CallerGone with the line's
// reason.
//
// A wait that blocks in a system call that only a signal ends (fcntl's lock
// wait, waitpid) is woken through an Interruption: a POSIX timer of the waiting
// thread that sends it the wake signal (host/wake_signal.h, whose handler
// is installed without SA_RESTART, so the call fails with EINTR). Nothing
// is sent while the wait goes on: the timer is armed for the wait's
// deadline, and the call's end arms it at once. From then on it fires every
// 10 ms until the waiter has left: an end that comes between the waiter's
// check and its call still reaches it within 10 ms.
class CallEndSignal final : public CallEnd {
 public:
  // `breaks` is the host's break, which check looks at first.
  explicit CallEndSignal(BreakWatch& breaks) : breaks_(breaks) {}
  CallEndSignal(const CallEndSignal&) = delete;
  CallEndSignal& operator=(const CallEndSignal&) = delete;

  void check() override REQUIRES(!reasonMutex_);

  // The caller has gone (`reason` is the console's line); the first reason
  // counts. Any thread but a signal handler; neither blocks for long nor
  // calls back.
  void callerGone(std::string_view reason) noexcept REQUIRES(!reasonMutex_);
  // One of the host's signals has been recorded by the break: safe to call
  // from a signal handler.
  void signalled() noexcept;

  // A wait that only the call's end ends.
  static constexpr Instant kNoDeadline = Instant::max();

  // While it lives, the thread that made it is sent the wake signal once
  // `deadline` has passed (never for kNoDeadline), and once the call has
  // ended (when `ends` is given), then again every 10 ms until it goes;
  // until then nothing. Its
  // waiter checks the call and the deadline after making it, before each
  // blocking call and after each EINTR. With `ends`, the host's signals
  // (kBreakSignals) are blocked in the thread meanwhile, so that another
  // thread of the door (the line's I/O thread) takes them and its handler
  // interrupts the wait; with no such thread they are taken once the wait
  // ends. One thread at a time per Interruption; several threads may each
  // have one.
  class Interruption {
   public:
    Interruption(CallEndSignal* ends, Instant deadline) noexcept;
    Interruption(const Interruption&) = delete;
    Interruption& operator=(const Interruption&) = delete;
    ~Interruption();
    // 0 when it is set up; otherwise the errno of the timer that could not
    // be made, and nothing will interrupt the thread.
    int failure() const noexcept { return failure_; }

   private:
    CallEndSignal* ends_;
    int slot_ = -1;
    int failure_ = 0;
    std::intptr_t timer_ = kNoTimer;
    bool masked_ = false;
    sigset_t savedMask_{};
  };

 private:
  static constexpr std::intptr_t kNoTimer = -1;
  static constexpr std::size_t kWaiterSlots = 4;

  // Arms every registered waiter's timer to fire now and then every 10 ms.
  void interruptWaiters() noexcept;

  BreakWatch& breaks_;
  // The timers of the waiters now (kNoTimer for a free slot), read by a
  // signal handler.
  std::array<std::atomic<std::intptr_t>, kWaiterSlots> waiters_{
      {kNoTimer, kNoTimer, kNoTimer, kNoTimer}};
  std::atomic<bool> callerGone_{false};
  Mutex reasonMutex_;
  std::optional<std::string> goneReason_ GUARDED_BY(reasonMutex_);
};

}  // namespace yarnspin
