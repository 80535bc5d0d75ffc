// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>

#include "base/file_system.h"
#include "files/appending_file.h"

namespace yarnspin {

// The story's lock, from the moment a deletion pass or a reset has decided
// the new story until it stands in the old one's place: no door appends to
// the story meanwhile. Taken on the story that "story.dat" names (created
// when missing); let go when this goes, by closing the story's file (never
// by an unlock, which would take the lock from a program that shares it).
class StoryLock {
 public:
  // Opens the story; throws the RunError of the open. The lock is not held
  // yet.
  explicit StoryLock(FileSystem& files);
  StoryLock(const StoryLock&) = delete;
  StoryLock& operator=(const StoryLock&) = delete;
  ~StoryLock();

  // Takes the lock, waiting while another door holds it, kLockWaitLimit at
  // most: returns the failure when it is not taken ("the lock was busy for
  // 30 s"), and throws what ends the run when the call ends while it
  // waits. The calls below require it taken.
  Failure take() { return story_.lock(); }

  // The story's open file, which holds the lock once it is taken: a copy
  // program that inherits it keeps the lock until it ends, whatever becomes
  // of this.
  File& heldFile() { return story_.file(); }

  // Whether the story is still the file `walked` (not replaced since).
  bool stillIs(const FileIdentity& walked) const { return story_.identity() == walked; }

  // Appends to `into` the bytes that the story holds from `offset` up to its
  // end or its first byte 26: what other doors stored after a reader took
  // `offset` bytes. Returns the failure. Once kCopyMadeWhole bytes are
  // copied, `beforeEachBlock` runs before each block, and may throw (a
  // hang-up ends the copy there).
  Failure copyFrom(std::uint64_t offset, File& into,
                   const std::function<void()>& beforeEachBlock = {});

 private:
  AppendingFile story_;
};

}  // namespace yarnspin
