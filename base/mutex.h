// SPDX-License-Identifier: MIT
#pragma once

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace yarnspin {

// A std::mutex that the thread-safety analysis knows as a lock (libstdc++'s
// is not annotated). Taken through MutexLock; lock and unlock are for the
// waits that let it go and take it again (Clock::wait).
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

  // For REQUIRES(!mutex): a call that takes the mutex itself, so that its
  // callers must not hold it.
  const Mutex& operator!() const { return *this; }

 private:
  friend class MutexLock;
  friend class MutexUnlock;
  friend class CondVar;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, like std::unique_lock: it
// may let the mutex go and take it again in between.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.mutex_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mutex_.mutex_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Requires the mutex let go.
  void lock() ACQUIRE() {
    mutex_.mutex_.lock();
    held_ = true;
  }
  // Requires the mutex held.
  void unlock() RELEASE() {
    held_ = false;
    mutex_.mutex_.unlock();
  }

 private:
  friend class MutexUnlock;
  Mutex& mutex_;
  bool held_ = true;
};

// Lets the mutex that `lock` holds go for its own scope and takes it again at
// its end, so that calls which must not hold the mutex are made in between;
// the analysis then rejects any use of a member that the mutex guards inside
// that scope. Requires `lock` to hold `mutex`.
class SCOPED_CAPABILITY MutexUnlock {
 public:
  MutexUnlock(MutexLock& lock, [[maybe_unused]] Mutex& mutex) RELEASE(mutex) : lock_(lock) {
    assert(&mutex == &lock.mutex_ && lock.held_);
    lock_.mutex_.mutex_.unlock();
  }
  // The end of a scoped capability undoes what its start did: here it takes
  // the mutex again.
  ~MutexUnlock() RELEASE() { lock_.mutex_.mutex_.lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  MutexLock& lock_;
};

// A condition variable of one Mutex, the one it is made with: a wait lets
// that mutex go while it waits and holds it again when it returns. The
// analysis cannot tell which mutex a CondVar was made with, so each call
// names it, and must hold it; a debug build checks that it is that one.
class CondVar {
 public:
  explicit CondVar(Mutex* mutex) : mutex_(mutex) {}
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Until signalled; may return early.
  void wait(Mutex& held) REQUIRES(held) {
    std::unique_lock<std::mutex> lock(adopt(held));
    changed_.wait(lock);
    lock.release();
  }
  // Until signalled or until `deadline`; may return early.
  void waitUntil(Mutex& held, std::chrono::steady_clock::time_point deadline) REQUIRES(held) {
    std::unique_lock<std::mutex> lock(adopt(held));
    changed_.wait_until(lock, deadline);
    lock.release();
  }
  // Wakes every waiter. Made with the mutex held, so that a waiter that has
  // checked its condition is already waiting.
  void signalAll([[maybe_unused]] Mutex& held) REQUIRES(held) {
    assert(&held == mutex_);
    changed_.notify_all();
  }

 private:
  std::unique_lock<std::mutex> adopt(Mutex& held) {
    assert(&held == mutex_);
    return std::unique_lock<std::mutex>(held.mutex_, std::adopt_lock);
  }

  [[maybe_unused]] Mutex* const mutex_;
  std::condition_variable changed_;
};

}  // namespace yarnspin
