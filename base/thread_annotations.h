// SPDX-License-Identifier: MIT
#pragma once

// Clang's thread-safety analysis checks these at compile time: which lock
// guards a member, which calls need it held and which must not hold it
// (-Wthread-safety, -Wthread-safety-negative), and in which order locks are
// taken (-Wthread-safety-beta). Other compilers see nothing.
#if defined(__clang__)
#define YARNSPIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define YARNSPIN_THREAD_ANNOTATION(x)
#endif

// A class that is a lock.
#define CAPABILITY(name) YARNSPIN_THREAD_ANNOTATION(capability(name))
// A class whose objects hold a lock for their scope.
#define SCOPED_CAPABILITY YARNSPIN_THREAD_ANNOTATION(scoped_lockable)
// A member read or written only with the lock held.
#define GUARDED_BY(lock) YARNSPIN_THREAD_ANNOTATION(guarded_by(lock))
// A pointer (or smart pointer) whose target is used only with the lock held.
#define PT_GUARDED_BY(lock) YARNSPIN_THREAD_ANNOTATION(pt_guarded_by(lock))
// A call made with the locks held; REQUIRES(!lock) for a call made without
// it (it takes the lock itself), which its callers must then say as well.
#define REQUIRES(...) YARNSPIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A lock taken, when both are, before or after the others named.
#define ACQUIRED_BEFORE(...) YARNSPIN_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) YARNSPIN_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
// A call that returns a reference to the lock named.
#define RETURN_CAPABILITY(lock) YARNSPIN_THREAD_ANNOTATION(lock_returned(lock))
// A call that takes or lets go of the locks (or, on a scoped lock, its own).
#define ACQUIRE(...) YARNSPIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) YARNSPIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
