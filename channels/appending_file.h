#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/file_system.h"

namespace yarnspin {

// A file that other doors append to at the same time (the story): every
// piece goes in whole, in one write at the file's end, under the file's
// exclusive lock, into the file that the name names at that moment. A byte
// 26 among the last 128 bytes ends the file's data: the piece is written in
// its place, and what stood after it goes. A piece that cannot be written
// whole is cut off again, so the file holds whole pieces only.
class AppendingFile {
 public:
  // Opens `path` for appending, creating it when missing. Throws RunError.
  AppendingFile(FileSystem& files, std::string path);
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;

  // Appends `bytes` as one piece. Returns the failure (a full disk, an I/O
  // error); the file is then as it was before.
  Failure append(std::string_view bytes) noexcept;

  // Takes the file's exclusive lock, waiting while another door holds it,
  // on the file that the name names now (a file replaced meanwhile is opened
  // anew). While held, no other door appends. Throws RunError.
  void lock();
  void unlock() noexcept;

  // Reads up to into.size() bytes at `offset` of the file appended to now.
  Result<std::size_t> readAt(std::span<std::uint8_t> into, std::uint64_t offset) {
    return file_->readAt(into, offset);
  }

  // The file appended to now.
  FileIdentity identity() const { return identity_; }
  const std::string& path() const { return path_; }

  // Lets the file go; the failure of the close.
  Failure close() noexcept;

 private:
  // Opens the file the name names now.
  Failure reopen() noexcept;
  // As lock, returning the status of the file locked, or the failure.
  Result<FileStatus> tryToLock() noexcept;

  FileSystem& files_;
  std::string path_;
  std::unique_ptr<File> file_;
  FileIdentity identity_;
  bool locked_ = false;
};

}  // namespace yarnspin
