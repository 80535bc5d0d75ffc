// SPDX-License-Identifier: MIT
#pragma once

#include <mutex>

#include "base/thread_annotations.h"

namespace yarnspin {

// A std::mutex that the thread-safety analysis knows as a lock (libstdc++'s
// is not annotated). Taken through MutexLock.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a Mutex from construction to destruction, like std::unique_lock: it
// may let the mutex go and take it again in between. native() serves a
// std::condition_variable wait, which lets the mutex go while it waits and
// holds it again when it returns.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // Requires the mutex let go.
  void lock() ACQUIRE() { lock_.lock(); }
  // Requires the mutex held.
  void unlock() RELEASE() { lock_.unlock(); }

  std::unique_lock<std::mutex>& native() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};

// Lets the mutex that `lock` holds go for its own scope and takes it again at
// its end, so that calls which must not hold the mutex are made in between;
// the analysis then rejects any use of a member that the mutex guards inside
// that scope. Requires `lock` to hold `mutex`.
class SCOPED_CAPABILITY MutexUnlock {
 public:
  MutexUnlock(MutexLock& lock, [[maybe_unused]] Mutex& mutex) RELEASE(mutex) : lock_(lock) {
    lock_.native().unlock();
  }
  // The end of a scoped capability undoes what its start did: here it takes
  // the mutex again.
  ~MutexUnlock() RELEASE() { lock_.native().lock(); }
  MutexUnlock(const MutexUnlock&) = delete;
  MutexUnlock& operator=(const MutexUnlock&) = delete;

 private:
  MutexLock& lock_;
};

}  // namespace yarnspin
