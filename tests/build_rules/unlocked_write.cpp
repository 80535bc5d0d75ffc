// SPDX-License-Identifier: MIT
// Compiled as a source of line/ with the lock analysis: a member that a mutex
// guards is written under its lock, and a write in a window where the lock is
// let go does not build.
#include "base/mutex.h"
#include "base/thread_annotations.h"

namespace {

class Counter {
 public:
  void countWhileAway() REQUIRES(!mutex_) {
    yarnspin::MutexLock lock(mutex_);
    ++count_;
    {
      yarnspin::MutexUnlock away(lock, mutex_);
#ifdef YARNSPIN_BREAK_THE_RULE
      ++count_;
#endif
    }
  }

 private:
  yarnspin::Mutex mutex_;
  int count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace

void countOnce() {
  Counter counter;
  counter.countWhileAway();
}
