// SPDX-License-Identifier: MIT
#pragma once

#include "base/file_system.h"

namespace yarnspin {

// The host's files through the POSIX calls: every descriptor close-on-exec,
// EINTR retried, locks by fcntl (which NFSv4 also carries).
class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) override;
  Result<std::optional<FileStatus>> status(const std::string& path) override;
  Failure rename(const std::string& from, const std::string& to) noexcept override;
  Failure remove(const std::string& path) noexcept override;
  [[nodiscard]] Failure syncDirectory(const std::string& directory) noexcept override;
  Result<std::vector<std::string>> list(const std::string& directory) override;
  std::string fullPath(const std::string& path) override;
};

}  // namespace yarnspin
