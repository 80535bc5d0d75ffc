// SPDX-License-Identifier: MIT
#pragma once

#include "base/file_system.h"
#include "host/call_end_signal.h"

namespace yarnspin {

// The host's files through the POSIX calls: every descriptor close-on-exec,
// EINTR retried, locks by fcntl (which NFSv4 also carries). A lock that
// another holder keeps is waited for in fcntl itself, which costs nothing;
// the wait is interrupted (CallEndSignal::Interruption) at its limit and
// when the call of `ends` ends, and then checks `ends`, which throws.
// Without `ends` only the limit ends the wait.
class PosixFileSystem final : public FileSystem {
 public:
  explicit PosixFileSystem(CallEndSignal* ends = nullptr) : ends_(ends) {}

  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override;
  Result<std::optional<FileStatus>> status(const std::string& path) override;
  Result<void> rename(const std::string& from, const std::string& to) noexcept override;
  Result<void> remove(const std::string& path) noexcept override;
  Result<void> syncDirectory(const std::string& directory) noexcept override;
  Result<std::vector<std::string>> list(const std::string& directory) override;
  std::string fullPath(const std::string& path) override;

 private:
  CallEndSignal* ends_;
};

// The descriptor of `file` when it is one of PosixFileSystem's files, else
// -1. It stays the file's own (close-on-exec): a program is handed it only
// on purpose.
int descriptorOf(File& file) noexcept;

}  // namespace yarnspin
