/*
 * Wraps the POSIX calls on files so that callers see RunErrors instead of errno. open hands back
 * an owned descriptor, and the other functions borrow a plain one, with the path used only to
 * describe errors. Most report failure by throwing, while the two whose names start with "try" are
 * noexcept and return the error. seek, read and tryWriteAll share the descriptor's file position,
 * which readAt leaves alone.
 */
#include "host/disk_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/errors.h"

namespace yarnspin::disk {
namespace {

// True when a directory on the way to `path` is missing.
bool directoryMissing(const std::string& path) {
  std::string::size_type slash = path.find_last_of('/');
  // "story.dat" lies in the working directory and "/story.dat" in the root, so neither has a
  // directory that could be missing.
  if (slash == std::string::npos || slash == 0) return false;
  struct stat st;
  std::string dir = path.substr(0, slash);
  return ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode);
}

}  // namespace

UniqueFd open(const std::string& path, FileAccess access) {
  // O_NOCTTY keeps a path that names a terminal device from becoming the process's controlling
  // terminal.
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
    // Saved first, because the stat in directoryMissing can overwrite errno.
    int err = errno;
    if (err == ENOENT && access == FileAccess::Read && directoryMissing(path)) {
      throw RunError(ErrorCode::PathNotFound,
                     errorFromErrno(err, IoStep::OpenForReading, path).detail());
    }
    throw errorFromErrno(
        err, access == FileAccess::Read ? IoStep::OpenForReading : IoStep::OpenForWriting, path);
  }
  UniqueFd owned(fd);
  struct stat st;
  // The system lets a directory be opened for reading, so that case has to be caught here. The
  // descriptor is already owned and is closed when the error is thrown.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    throw errorFromErrno(EISDIR, IoStep::OpenForReading, path);
  }
  return owned;
}

FileIdentity identity(int fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw errorFromErrno(errno, IoStep::Read, path);
  return {st.st_dev, st.st_ino};
}

off_t size(int fd, std::string_view path) {
  struct stat st;
  if (::fstat(fd, &st) != 0) throw errorFromErrno(errno, IoStep::Read, path);
  return st.st_size;
}

void seek(int fd, off_t offset, std::string_view path) {
  if (::lseek(fd, offset, SEEK_SET) < 0) throw errorFromErrno(errno, IoStep::Read, path);
}

std::optional<RunError> tryTruncateToZero(int fd, std::string_view path) noexcept {
  int result;
  do {
    result = ::ftruncate(fd, 0);
  } while (result < 0 && errno == EINTR);
  // ftruncate does not move the file position. Without the seek, a write after a truncation at
  // position 500 would leave 500 zero bytes in front of it.
  if (result < 0 || ::lseek(fd, 0, SEEK_SET) < 0) return errorFromErrno(errno, IoStep::Write, path);
  return std::nullopt;
}

std::size_t read(int fd, std::uint8_t* buffer, std::size_t count, std::string_view path) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw errorFromErrno(errno, IoStep::Read, path);
  }
}

std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t count, off_t offset,
                   std::string_view path) {
  std::size_t total = 0;
  // pread may return less than was asked, so the loop goes on until the buffer is full or the file
  // ends. A result below count therefore means the end was reached.
  while (total < count) {
    ssize_t n = ::pread(fd, buffer + total, count - total, offset + static_cast<off_t>(total));
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw errorFromErrno(errno, IoStep::Read, path);
    }
    total += static_cast<std::size_t>(n);
  }
  return total;
}

std::optional<RunError> tryWriteAll(int fd, const std::uint8_t* bytes, std::size_t count,
                                    std::string_view path) noexcept {
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = ::write(fd, bytes + done, count - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A write cut short means the disk filled up; the next one names the reason.
    if (n == 0 || done > 0) return errorFromErrno(ENOSPC, IoStep::Write, path);
    return errorFromErrno(errno, IoStep::Write, path);
  }
  return std::nullopt;
}

}  // namespace yarnspin::disk
