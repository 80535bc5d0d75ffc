#pragma once

#include <optional>
#include <string>

#include "channels/run_error.h"
#include "host/unique_fd.h"

namespace yarnspin {

// A new file written beside `target` that takes target's place whole, so that
// an error, a kill or a crash at any moment leaves either the old file or the
// new one under target's name, never a part. Until `commit` the target is not
// touched. Not copyable.
class FileReplacement {
 public:
  explicit FileReplacement(std::string target) : target_(std::move(target)) {}
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;
  // Removes the new file unless it was committed.
  ~FileReplacement();

  // Creates the new, empty file in target's directory under a hidden name
  // (".NAME.XXXXXX"), with the permission bits of the target when it exists.
  // Returns the failure as the door's error.
  std::optional<RunError> create() noexcept;
  // The new file, open for writing; valid after a successful `create`.
  int fd() const { return fd_.get(); }

  // Makes the new file durable and renames it over the target (the rename
  // made durable as far as the file system can). Returns the failure as the
  // door's error; the target is then as it was and the new file is removed.
  std::optional<RunError> commit() noexcept;

 private:
  std::string target_;
  std::string temporary_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Puts the finished file `source` in target's place in one step: makes it
// durable and renames it over `target`, as `commit` does. Throws RunError;
// on failure `target` is as it was.
void replaceFileWith(const std::string& source, const std::string& target);

}  // namespace yarnspin
