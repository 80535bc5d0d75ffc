#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/file_system.h"

namespace yarnspin {

// A new file written beside `target` that takes target's place whole, so that
// an error, a kill or a crash at any moment leaves either the old file or the
// new one under target's name, never a part. Until `commit` the target is not
// touched. Not copyable.
class FileReplacement {
 public:
  FileReplacement(FileSystem& files, std::string target)
      : files_(files), target_(std::move(target)) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the new file unless it was committed.
  ~FileReplacement();

  // Creates the new, empty file in target's directory under a hidden name
  // (".NAME.XXXXXX", never through a symlink), with the permission bits of
  // the target when it exists. Returns the failure.
  Failure create() noexcept;
  // The new file, open for writing; valid after a successful `create`.
  File& file() { return *file_; }

  // Makes the new file durable and renames it over the target (the rename
  // made durable as far as the file system can). Returns the failure; the
  // target is then as it was and the new file is removed.
  Failure commit() noexcept;

 private:
  FileSystem& files_;
  std::string target_;
  std::string temporary_;
  std::unique_ptr<File> file_;
  bool committed_ = false;
};

// Puts the finished file `source` in target's place in one step: makes it
// durable and renames it over `target`, as `commit` does. Returns the
// failure; `target` is then as it was.
Failure replaceFileWith(FileSystem& files, const std::string& source, const std::string& target);

// The directory part of `path` ("." for a plain name).
std::string directoryOf(const std::string& path);

}  // namespace yarnspin
