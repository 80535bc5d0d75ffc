// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "base/run_error.h"

namespace yarnspin {

// The directory part of `path`: "." for a plain name, "/" for a name in the root.
inline std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Which file an open file is, whatever name it was opened by.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileIdentity identity;
  std::uint64_t size = 0;
  std::uint32_t permissions = 0;  // the mode's permission bits, 07777
  bool regular = true;            // a plain file, not a directory or a device
};

enum class OpenMode {
  Read,       // the file must exist
  Write,      // created when missing; never emptied by the open
  ReadWrite,  // created when missing; never emptied by the open
  Append,     // as ReadWrite, but every write goes to the file's end in one step
  // As ReadWrite, but the name itself must be the file: a symlink is refused,
  // never followed (so a dangling one makes nothing).
  ReadWriteNoFollow,
  CreateNew,  // for writing; the name must not exist, and a symlink is never followed
  // As CreateNew, and only its owner may read or write the file (0600 at most).
  CreatePrivate,
};

enum class LockKind { Shared, Exclusive };

// How long the door waits for a file's lock that another holder keeps
// (another node storing a line takes it for a few milliseconds): past
// that the holder is taken to be stuck, and what needed the lock fails.
inline constexpr milliseconds kLockWaitLimit{30000};

// One open file. Every call but close may be made until close. Each failure
// comes back as the door's error, with the system's reason and the file's
// full path in its detail.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // The name the file was opened by.
  virtual const std::string& path() const = 0;

  // What the open file is now.
  virtual Result<FileStatus> status() = 0;

  // Reads up to into.size() bytes at the position and moves past them; the
  // count is 0 at the physical end.
  virtual Result<std::size_t> read(std::span<std::uint8_t> into) = 0;
  // Reads up to into.size() bytes at `offset`, not moving; 0 at the end.
  virtual Result<std::size_t> readAt(std::span<std::uint8_t> into, std::uint64_t offset) = 0;

  // Writes every byte, at the position (at the end in Append mode). A write
  // that the system takes only in part is "Disk full"; a failure may leave a
  // part written.
  virtual Failure write(std::span<const std::uint8_t> bytes) noexcept = 0;
  // Cuts or extends the file to `length` bytes; the position stays.
  virtual Failure truncate(std::uint64_t length) noexcept = 0;
  // Makes what was written durable: the bytes and everything about the file
  // (fsync). Returns the failure; what was written may then be lost at a
  // power cut.
  virtual Failure sync() noexcept = 0;
  // Makes the bytes written and the file's length durable, and nothing about
  // the file that a reader does not need (fdatasync): cheaper than sync.
  // Returns the failure; what was written may then be lost at a power cut.
  // Neither makes the file's name durable (see FileSystem::syncDirectory).
  virtual Failure syncData() noexcept = 0;
  // Sets the permission bits (07777).
  virtual Failure setPermissions(std::uint32_t permissions) noexcept = 0;

  // Takes the advisory lock of the whole file, waiting while another holder
  // keeps it, for `limit` at most: then the lock is not taken, and the
  // failure is "Permission denied" with the wait in its reason ("the lock
  // was busy for 30 s"). The wait ends as well when the call ends (see
  // CallEnd; the file system's own knows the call), and then throws what
  // ends the run. A free lock is taken without any look at the call. A lock
  // belongs to this open file: another open file of the same file, even in
  // the same door, is another holder (so a door must not wait for a lock
  // that it holds through another open file of its own).
  virtual Failure lock(LockKind kind, milliseconds limit) = 0;
  // As lock, without waiting: false when another holder keeps it.
  virtual Result<bool> tryLock(LockKind kind) = 0;
  virtual void unlock() noexcept = 0;

  // Lets the file go, with its lock; the failure of the close.
  virtual Failure close() noexcept = 0;
};

// The host's files, by path; a relative path is taken from the door's
// working directory.
class FileSystem {
 public:
  FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;
  virtual ~FileSystem() = default;

  // Opens `path` in `mode`: a regular file only, whatever the mode. Fails
  // with "File not found" for a missing file to read, "Path not found" for a
  // missing directory on the way, "Path/File access error" for a directory
  // and for anything else that is not a regular file (a device, a FIFO, a
  // socket), whose reason names what it is, and the error of the system's
  // reason otherwise (CreateNew of a name that exists, a symlink among them).
  // The open never waits (a FIFO without a writer does not hold it).
  virtual Result<std::unique_ptr<File>> open(const std::string& path, OpenMode mode) = 0;

  // What `path` names now, following symlinks; nothing when it does not exist.
  virtual Result<std::optional<FileStatus>> status(const std::string& path) = 0;

  // Puts `from` in `to`'s place in one step; on failure `to` is as it was.
  virtual Failure rename(const std::string& from, const std::string& to) noexcept = 0;

  // Removes the name `path`; a missing one is no failure.
  virtual Failure remove(const std::string& path) noexcept = 0;

  // Makes the names in `directory` (renames, new files) durable. Returns the
  // failure: a name made or renamed there may then be lost at a power cut. A
  // file system that cannot sync a directory at all (isSyncNotSupported) is
  // no failure; its names are as durable as it makes them.
  [[nodiscard]] virtual Failure syncDirectory(const std::string& directory) noexcept = 0;

  // The names in `directory`, without "." and "..".
  virtual Result<std::vector<std::string>> list(const std::string& directory) = 0;

  // `path` as a report shows it: a full path.
  virtual std::string fullPath(const std::string& path) = 0;
};

}  // namespace yarnspin
