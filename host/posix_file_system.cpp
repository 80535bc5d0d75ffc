// SPDX-License-Identifier: MIT
#include "host/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <chrono>

#include "base/system_errors.h"
#include "host/unique_fd.h"

namespace yarnspin {
namespace {

// Repeats `call` while a signal interrupts it. The lambda must make the system call last, since
// errno is read straight after it; other failures come back with errno intact for the caller.
template <typename Call>
auto retryingEintr(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// What a file that is not a regular one is, as a refusal names it.
std::string_view kindOf(mode_t mode) {
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISDIR(mode)) return "a directory";
  return "a special file";
}

// Device and inode together identify the file, whatever path led to it. The mask keeps the
// permission, set-id and sticky bits and drops the file type, which is reported apart as the
// regular-file flag.
FileStatus statusOf(const struct stat& st) {
  return {{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
          static_cast<std::uint64_t>(st.st_size),
          static_cast<std::uint32_t>(st.st_mode & 07777),
          S_ISREG(st.st_mode)};
}

// Locks of the open file description (Linux), so that two descriptors of
// one door never share a lock and closing one does not let the other's go;
// a system without them gets the process's locks, which NFS carries as well.
int lockCommand(bool wait) {
  // Probed once, on the first call, and kept for the process, so that locking and unlocking use
  // the same kind of lock. F_OFD_GETLK only asks and takes no lock on the directory.
  static const bool descriptionLocks = [] {
    int probe = ::open("/", O_RDONLY | O_CLOEXEC | O_DIRECTORY);
    struct flock query = {};
    query.l_type = F_RDLCK;
    query.l_whence = SEEK_SET;
    bool supported = probe >= 0 && ::fcntl(probe, F_OFD_GETLK, &query) == 0;
    if (probe >= 0) ::close(probe);
    return supported;
  }();
  if (descriptionLocks) return wait ? F_OFD_SETLKW : F_OFD_SETLK;
  return wait ? F_SETLKW : F_SETLK;
}

struct flock wholeFile(short type) {
  // Zeroed as a whole because the open-file-description commands require l_pid to be 0.
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  request.l_start = 0;
  request.l_len = 0;  // to the end, however far it grows
  return request;
}

class PosixFile final : public File {
 public:
  PosixFile(UniqueFd fd, std::string path, std::string fullPath, CallEndSignal* ends)
      : fd_(std::move(fd)), path_(std::move(path)), fullPath_(std::move(fullPath)), ends_(ends) {}

  const std::string& path() const override { return path_; }

  Result<FileStatus> status() override {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return failure(errno, IoStep::Read);
    return statusOf(st);
  }

  // A single read: it may return fewer bytes than asked for, and 0 for a non-empty span means the
  // end of the file.
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    ssize_t n = retryingEintr([&] { return ::read(fd_.get(), into.data(), into.size()); });
    if (n < 0) return failure(errno, IoStep::Read);
    return static_cast<std::size_t>(n);
  }

  // Leaves the file position alone and goes on until the span is full or the file ends. With 100
  // bytes asked for at offset 50 of a 120-byte file, the first pass gets 70, the next gets 0, and
  // the result is 70.
  Result<std::size_t> readAt(std::span<std::uint8_t> into, std::uint64_t offset) override {
    std::size_t total = 0;
    while (total < into.size()) {
      ssize_t n = retryingEintr([&] {
        return ::pread(fd_.get(), into.data() + total, into.size() - total,
                       static_cast<off_t>(offset + total));
      });
      if (n < 0) return failure(errno, IoStep::Read);
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
    }
    return total;
  }

  Result<void> write(std::span<const std::uint8_t> bytes) noexcept override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = retryingEintr(
          [&] { return ::write(fd_.get(), bytes.data() + done, bytes.size() - done); });
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      // A write cut short means the disk filled up.
      if (n == 0 || done > 0) return failure(ENOSPC, IoStep::Write);
      return failure(errno, IoStep::Write);
    }
    return {};
  }

  Result<void> truncate(std::uint64_t length) noexcept override {
    if (retryingEintr([&] { return ::ftruncate(fd_.get(), static_cast<off_t>(length)); }) != 0) {
      return failure(errno, IoStep::Write);
    }
    return {};
  }

  Result<void> sync() noexcept override {
    if (retryingEintr([&] { return ::fsync(fd_.get()); }) != 0) {
      return failure(errno, IoStep::Write);
    }
    return {};
  }

  Result<void> syncData() noexcept override {
    if (retryingEintr([&] { return ::fdatasync(fd_.get()); }) != 0) {
      return failure(errno, IoStep::Write);
    }
    return {};
  }

  Result<void> setPermissions(std::uint32_t permissions) noexcept override {
    if (::fchmod(fd_.get(), static_cast<mode_t>(permissions & 07777)) != 0) {
      return failure(errno, IoStep::Write);
    }
    return {};
  }

  Result<void> lock(LockKind kind, milliseconds limit) override {
    struct flock request = wholeFile(kind == LockKind::Shared ? F_RDLCK : F_WRLCK);
    // The usual case: nobody else holds it, and nothing is set up for a wait.
    if (retryingEintr([&] { return ::fcntl(fd_.get(), lockCommand(false), &request); }) == 0) {
      return {};
    }
    if (errno != EACCES && errno != EAGAIN) return failure(errno, IoStep::Lock);
    const Instant deadline = std::chrono::steady_clock::now() + limit;
    CallEndSignal::Interruption interruption(ends_, deadline);
    if (interruption.failure() != 0) return failure(interruption.failure(), IoStep::Lock);
    for (;;) {
      if (ends_) ends_->check();
      if (std::chrono::steady_clock::now() >= deadline) return lockBusyError(fullPath_, limit);
      if (::fcntl(fd_.get(), lockCommand(true), &request) == 0) return {};
      if (errno != EINTR) return failure(errno, IoStep::Lock);
    }
  }

  Result<bool> tryLock(LockKind kind) override {
    struct flock request = wholeFile(kind == LockKind::Shared ? F_RDLCK : F_WRLCK);
    if (retryingEintr([&] { return ::fcntl(fd_.get(), lockCommand(false), &request); }) == 0) {
      return true;
    }
    // Both codes mean that someone else holds a conflicting lock, and systems differ in which they
    // give; that is an answer, not a failure.
    if (errno == EACCES || errno == EAGAIN) return false;
    return failure(errno, IoStep::Lock);
  }

  void unlock() noexcept override {
    struct flock request = wholeFile(F_UNLCK);
    ::fcntl(fd_.get(), lockCommand(false), &request);
  }

  Result<void> close() noexcept override {
    if (fd_.reset() != 0) return failure(errno, IoStep::Close);
    return {};
  }

  int descriptor() const noexcept { return fd_.get(); }

 private:
  RunError failure(int err, IoStep step) const noexcept {
    return errorFromErrno(err, step, fileDetail(fullPath_));
  }

  UniqueFd fd_;
  std::string path_;
  std::string fullPath_;
  CallEndSignal* ends_;
};

}  // namespace

int descriptorOf(File& file) noexcept {
  auto* own = dynamic_cast<PosixFile*>(&file);
  return own ? own->descriptor() : -1;
}

Result<std::unique_ptr<File>> PosixFileSystem::open(const std::string& path, OpenMode mode) {
  // Never blocking: a FIFO without a writer (or reader) does not hold the
  // open, and the file is looked at before it is used.
  int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  switch (mode) {
    case OpenMode::Read:
      flags |= O_RDONLY;
      break;
    case OpenMode::Write:
      flags |= O_WRONLY | O_CREAT;
      break;
    case OpenMode::ReadWrite:
      flags |= O_RDWR | O_CREAT;
      break;
    case OpenMode::ReadWriteNoFollow:
      flags |= O_RDWR | O_CREAT | O_NOFOLLOW;
      break;
    case OpenMode::Append:
      flags |= O_RDWR | O_CREAT | O_APPEND;
      break;
    case OpenMode::CreateNew:
    case OpenMode::CreatePrivate:
      flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
      break;
  }
  const mode_t permissions = mode == OpenMode::CreatePrivate ? 0600 : 0666;
  std::string full = fullPath(path);
  const IoStep step = mode == OpenMode::Read ? IoStep::OpenForReading : IoStep::OpenForWriting;
  const bool followsLinks = (flags & O_NOFOLLOW) == 0;
  // Only a regular file is the door's: anything else is refused before it is
  // opened (opening a device can act on it, as a tty's modem lines rise), and
  // again by what the open file is, should the name have changed meanwhile.
  auto refusal = [&](mode_t kind) -> RunError {
    if (S_ISDIR(kind)) return errorFromErrno(EISDIR, step, fileDetail(full));
    return notRegularFile(kindOf(kind), fileDetail(full));
  };
  // (A new file's open makes it or fails on the name that is there.)
  if ((flags & O_EXCL) == 0) {
    struct stat named;
    int looked = followsLinks ? ::stat(path.c_str(), &named) : ::lstat(path.c_str(), &named);
    if (looked == 0 && !S_ISREG(named.st_mode)) return refusal(named.st_mode);
  }
  int fd = retryingEintr([&] { return ::open(path.c_str(), flags, permissions); });
  if (fd < 0) {
    int err = errno;
    // A symlink in the place of a file that is never opened through one.
    if (err == ELOOP && !followsLinks) return refusal(S_IFLNK);
    RunError error = errorFromErrno(err, step, fileDetail(full));
    // Tell a missing file from a missing directory on the way to it.
    if (err == ENOENT && mode == OpenMode::Read) {
      struct stat st;
      std::string dir = directoryOf(path);
      if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return RunError(ErrorCode::PathNotFound, error.detail());
      }
    }
    return error;
  }
  UniqueFd owned(fd);
  struct stat st;
  // A file that cannot be looked at is not taken for a plain one.
  if (::fstat(fd, &st) != 0) return errorFromErrno(errno, step, fileDetail(full));
  if (!S_ISREG(st.st_mode)) return refusal(st.st_mode);
  // A regular file's reads and writes wait as they always do.
  int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    return errorFromErrno(errno, step, fileDetail(full));
  }
  return std::unique_ptr<File>(
      std::make_unique<PosixFile>(std::move(owned), path, std::move(full), ends_));
}

Result<std::optional<FileStatus>> PosixFileSystem::status(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return std::optional<FileStatus>(statusOf(st));
  // No such name is an answer, an empty optional. stat follows symbolic links, so a dangling one
  // counts as absent too.
  if (errno == ENOENT || errno == ENOTDIR) return std::optional<FileStatus>();
  return errorFromErrno(errno, IoStep::Read, fileDetail(fullPath(path)));
}

Result<void> PosixFileSystem::rename(const std::string& from, const std::string& to) noexcept {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return errorFromErrno(errno, IoStep::Write, fileDetail(fullPath(to)));
  }
  return {};
}

Result<void> PosixFileSystem::remove(const std::string& path) noexcept {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return errorFromErrno(errno, IoStep::Write, fileDetail(fullPath(path)));
  }
  return {};
}

Result<void> PosixFileSystem::syncDirectory(const std::string& directory) noexcept {
  UniqueFd dir(
      retryingEintr([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!dir) return errorFromErrno(errno, IoStep::Write, fileDetail(fullPath(directory)));
  if (retryingEintr([&] { return ::fsync(dir.get()); }) != 0 && !isSyncNotSupported(errno)) {
    return errorFromErrno(errno, IoStep::Write, fileDetail(fullPath(directory)));
  }
  return {};
}

// Names come in the directory's own order, hidden ones included, without the directory in front.
Result<std::vector<std::string>> PosixFileSystem::list(const std::string& directory) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), &::closedir);
  if (!dir) return errorFromErrno(errno, IoStep::OpenForReading, fileDetail(fullPath(directory)));
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  return names;
}

// Works on the text alone: symbolic links and ".." stay as they are. With /srv/door as the current
// directory, "./a.txt" becomes "/srv/door/a.txt". When the current directory cannot be had, the
// path comes back as given.
std::string PosixFileSystem::fullPath(const std::string& path) {
  if (path.starts_with('/')) return path;
  char buffer[4096];
  if (::getcwd(buffer, sizeof buffer) == nullptr) return path;
  std::string full = buffer;
  if (!full.ends_with('/')) full.push_back('/');
  std::string_view rest = path;
  while (rest.starts_with("./")) rest.remove_prefix(2);
  return full.append(rest);
}

}  // namespace yarnspin
