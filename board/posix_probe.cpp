// SPDX-License-Identifier: MIT
#include "board/posix_probe.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system_errors.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

// The path as the errors name it: a name in the board after the board's path.
std::string fullPath(const std::string& directory, const std::string& path) {
  if (path.starts_with('/')) return path;
  return path == "." ? directory : directory + "/" + path;
}

}  // namespace

Result<void> PosixBoardProbe::enterBoard() {
  if (::chdir(directory_.c_str()) != 0) {
    return errorFromErrno(errno, IoStep::OpenForReading, fileDetail(directory_));
  }
  return {};
}

std::optional<std::uint32_t> PosixBoardProbe::ownerOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st.st_uid;
}

Result<void> PosixBoardProbe::openForWriting(const std::string& path) {
  // Never blocking: a FIFO without a reader does not hold the open.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd)
    return errorFromErrno(errno, IoStep::OpenForWriting, fileDetail(fullPath(directory_, path)));
  return {};
}

Result<void> PosixBoardProbe::writeInBoard() {
  UniqueFd fd(::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600));
  if (fd) return {};
  int err = errno;
  // Only a file system without O_TMPFILE is tried again with a name.
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL) {
    return errorFromErrno(err, IoStep::OpenForWriting, fileDetail(directory_));
  }
  std::string name = ".yarnspin-board-check." + std::to_string(::getpid());
  fd.reset(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return errorFromErrno(errno, IoStep::OpenForWriting, fileDetail(directory_));
  if (::unlink(name.c_str()) != 0) {
    return errorFromErrno(errno, IoStep::Write, fileDetail(fullPath(directory_, name)));
  }
  return {};
}

}  // namespace yarnspin
