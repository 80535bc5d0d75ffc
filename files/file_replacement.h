// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/file_system.h"

namespace yarnspin {

// A new file written beside `target` that takes target's place whole, so that
// an error, a kill or a crash at any moment leaves either the old file or the
// new one under target's name, never a part. Until `commit` the target is not
// touched. The new file stays locked while this lives, which tells a door
// that starts meanwhile that it is no leftover. Not copyable.
class FileReplacement {
 public:
  // The new file takes the permission bits of `modeOf` (empty: the target).
  FileReplacement(FileSystem& files, std::string target, std::string modeOf = {})
      : files_(files), target_(std::move(target)), modeOf_(std::move(modeOf)) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the new file unless it was committed.
  ~FileReplacement();

  // Creates the new, empty file in target's directory under a hidden name
  // (".NAME.XXXXXX", never through a symlink), locked, with the permission
  // bits of `modeOf` when it exists, else of the target when it exists, else
  // those a new file gets; with bits to take, no other user may open it at
  // any moment before it has them. A file that a door clearing leftovers (see
  // isReplacementOf) removed before the lock was had is given up for
  // another. Returns the failure; throws only what ends the run, when the
  // call ends while it waits for that lock.
  Result<void> create();
  // The new file, open for writing; valid after a successful `create`. A
  // channel may share it (and keep it open after this is gone).
  File& file() { return *file_; }
  const std::shared_ptr<File>& sharedFile() const { return file_; }
  // The new file's hidden name.
  const std::string& name() const { return temporary_; }

  // Makes the new file's bytes durable, renames it over the target, makes
  // the rename durable (as far as the file system can) and closes the new
  // file, so that a power cut after a successful commit keeps the new file.
  // Returns the failure. One before the rename leaves the target as it was
  // and removes the new file; one after it (the directory's sync, the close)
  // leaves the new file in the target's place, where a power cut may yet put
  // the old one back.
  Result<void> commit() noexcept;
  // Whether the target's name now names the new file: after a commit that
  // got past its rename, even one that failed after it.
  bool replaced() const noexcept { return committed_; }

 private:
  FileSystem& files_;
  std::string target_;
  std::string modeOf_;
  std::string temporary_;
  std::shared_ptr<File> file_;
  bool committed_ = false;
};

// True for a name that a FileReplacement of `target`'s last part gives its
// new file: ".story.dat.XXXXXX" for "story.dat". A door that clears such
// names away takes the file's lock first and removes the name only while it
// holds it and the name still names the file it locked.
bool isReplacementOf(std::string_view name, std::string_view target);

}  // namespace yarnspin
