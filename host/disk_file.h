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

// Thin wrappers over the system calls for disk files. Each turns a failure
// into the RunError that errorFromErrno gives, about `path` (the name the
// file was opened by), and retries EINTR.
namespace disk {

// Opens `path` (close-on-exec). A missing file for Read raises "File not
// found", a missing directory "Path not found", a directory "Path/File
// access error".
UniqueFd open(const std::string& path, FileAccess access);

FileIdentity identity(int fd, std::string_view path);
off_t size(int fd, std::string_view path);
void seek(int fd, off_t offset, std::string_view path);
// Cuts the file to length 0 and moves to its start; returns the failure.
std::optional<RunError> tryTruncateToZero(int fd, std::string_view path) noexcept;

// Reads up to `count` bytes at the current position; 0 at the physical end.
std::size_t read(int fd, std::uint8_t* buffer, std::size_t count, std::string_view path);
// Reads up to `count` bytes at `offset`.
std::size_t readAt(int fd, std::uint8_t* buffer, std::size_t count, off_t offset,
                   std::string_view path);
// Writes every byte and returns the failure: a write that the system takes
// only in part is "Disk full".
std::optional<RunError> tryWriteAll(int fd, const std::uint8_t* bytes, std::size_t count,
                                    std::string_view path) noexcept;

}  // namespace disk
}  // namespace yarnspin
