#include "host/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/errors.h"

namespace yarnspin::disk {

UniqueFd open(const std::string& path, FileAccess access) {
  int flags = O_CLOEXEC | O_NOCTTY;
  switch (access) {
    case FileAccess::Read:
      flags |= O_RDONLY;
      break;
    case FileAccess::Write:
      flags |= O_WRONLY | O_CREAT;
      break;
    case FileAccess::ReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
  }
  int fd;
  do {
    fd = ::open(path.c_str(), flags, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT && access == FileAccess::Read) {
      // Tell a missing file from a missing directory on the way to it.
      std::string::size_type slash = path.find_last_of('/');
      if (slash != std::string::npos && slash > 0) {
        struct stat st;
        std::string dir = path.substr(0, slash);
        if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
          throw RunError(ErrorCode::PathNotFound);
        }
      }
    }
    throw errorFromErrno(
        err, access == FileAccess::Read ? IoStep::OpenForReading : IoStep::OpenForWriting);
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    throw RunError(ErrorCode::PathFileAccessError);
  }
  return UniqueFd(fd);
}

FileIdentity identity(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw errorFromErrno(errno, IoStep::Read);
  return {st.st_dev, st.st_ino};
}

off_t size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw errorFromErrno(errno, IoStep::Read);
  return st.st_size;
}

void seek(int fd, off_t offset) {
  if (::lseek(fd, offset, SEEK_SET) < 0) throw errorFromErrno(errno, IoStep::Read);
}

std::optional<RunError> tryTruncateToZero(int fd) noexcept {
  int result;
  do {
    result = ::ftruncate(fd, 0);
  } while (result < 0 && errno == EINTR);
  if (result < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return errorFromErrno(errno, IoStep::Write);
  return std::nullopt;
}

void truncateToZero(int fd) {
  if (std::optional<RunError> failure = tryTruncateToZero(fd)) throw *failure;
}

std::size_t read(int fd, std::uint8_t* buffer, std::size_t count) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw errorFromErrno(errno, IoStep::Read);
  }
}

std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t count, off_t offset) {
  std::size_t total = 0;
  while (total < count) {
    ssize_t n = ::pread(fd, buffer + total, count - total, offset + static_cast<off_t>(total));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errorFromErrno(errno, IoStep::Read);
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

std::optional<RunError> tryWriteAll(int fd, const std::uint8_t* bytes, std::size_t count) noexcept {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || done > 0) return RunError(ErrorCode::DiskFull);
    return errorFromErrno(errno, IoStep::Write);
  }
  return std::nullopt;
}

void writeAll(int fd, const std::uint8_t* bytes, std::size_t count) {
  if (std::optional<RunError> failure = tryWriteAll(fd, bytes, count)) throw *failure;
}

}  // namespace yarnspin::disk
