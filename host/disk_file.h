#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "channels/run_error.h"
#include "host/unique_fd.h"

namespace yarnspin {

enum class FileAccess {
  Read,       // the file must exist
  Write,      // created when missing; never emptied here
  ReadWrite,  // created when missing; never emptied here
};

// Which file a descriptor is, whatever name it was opened by.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Thin wrappers over the system calls for disk files. Each throws the
// RunError that errorFromErrno gives for a failure, and retries EINTR.
namespace disk {

// Opens `path` (close-on-exec). A missing file for Read raises "File not
// found", a missing directory "Path not found".
UniqueFd open(const std::string& path, FileAccess access);

FileIdentity identity(int fd);
off_t size(int fd);
void seek(int fd, off_t offset);
void truncateToZero(int fd);
// As truncateToZero, reporting the failure instead of raising it.
std::optional<RunError> tryTruncateToZero(int fd) noexcept;

// Reads up to `count` bytes at the current position; 0 at the physical end.
std::size_t read(int fd, std::uint8_t* buffer, std::size_t count);
// Reads up to `count` bytes at `offset`.
std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t count, off_t offset);
// Writes every byte; a write that the system takes only in part raises "Disk full".
void writeAll(int fd, const std::uint8_t* bytes, std::size_t count);
// As writeAll, reporting the failure instead of raising it.
std::optional<RunError> tryWriteAll(int fd, const std::uint8_t* bytes, std::size_t count) noexcept;

}  // namespace disk
}  // namespace yarnspin
