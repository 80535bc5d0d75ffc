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
  FileReplacement(FileSystem& files, std::string target)
      : files_(files), target_(std::move(target)) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the new file unless it was committed.
  ~FileReplacement();

  // Creates the new, empty file in target's directory under a hidden name
  // (".NAME.XXXXXX", never through a symlink), locked, with the permission
  // bits of the target when it exists. Returns the failure.
  Failure create() noexcept;
  // The new file, open for writing; valid after a successful `create`. A
  // channel may share it (and keep it open after this is gone).
  File& file() { return *file_; }
  const std::shared_ptr<File>& sharedFile() const { return file_; }
  // The new file's hidden name.
  const std::string& name() const { return temporary_; }

  // Makes the new file durable and renames it over the target (the rename
  // made durable as far as the file system can). Returns the failure; the
  // target is then as it was and the new file is removed.
  Failure commit() noexcept;

 private:
  FileSystem& files_;
  std::string target_;
  std::string temporary_;
  std::shared_ptr<File> file_;
  bool committed_ = false;
};

// True for a name that a FileReplacement of `target`'s last part gives its
// new file: ".story.dat.XXXXXX" for "story.dat".
bool isReplacementOf(std::string_view name, std::string_view target);

}  // namespace yarnspin
