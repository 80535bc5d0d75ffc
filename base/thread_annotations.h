// SPDX-License-Identifier: MIT
#pragma once

// Clang's thread-safety analysis (-Wthread-safety) checks these at compile
// time: which lock guards a member, which calls need it held and which must
// not hold it. Other compilers see nothing.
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
// A call made with the locks held.
#define REQUIRES(...) YARNSPIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
// A call made without the locks (it takes them itself).
#define EXCLUDES(...) YARNSPIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
// A call that takes or lets go of the locks (or, on a scoped lock, its own).
#define ACQUIRE(...) YARNSPIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) YARNSPIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
