// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_system.h"
#include "base/run_error.h"

namespace yarnspin {

// A file that other doors append to at the same time (the story): every
// piece goes in whole, in one write at the file's end, under the file's
// exclusive lock, into the file that the name names at that moment. Pieces
// are the story's records, each ended by a line end: a double-quoted name, a
// comma, a double-quoted text and CR LF, neither field holding a double quote
// and the text no CR (it may hold an LF), kLongestPiece bytes at most.
//
// A byte 26 among the last 128 bytes ends the file's data: the piece is
// written in its place, and what stood after it goes. A piece
// without its line end at the data's end is torn (a power cut during its
// write, which was never confirmed to its writer), and the next append cuts
// it and writes its piece in its place: the bytes after the data's last LF,
// or, when that LF lies in the text of a record cut short, from that
// record's start. Bytes after the last LF that hold a CR before their last
// byte, or are as long as a piece, are no torn piece (lines ended by CR
// alone, a tail of something else): they stay, and the piece follows them.
// A whole record ended by LF alone (a story edited on Linux) is never cut.
//
// A piece that cannot be written whole and made durable is cut off again,
// and what was cut to make room for it is put back, so the file holds whole
// pieces only, and a power cut keeps every piece whose append succeeded.
// From its construction to its end an AppendingFile holds an open file.
class AppendingFile {
 public:
  // The longest piece: a story record of two fields at the string limit,
  // with its four double quotes, its comma and CR LF.
  static constexpr std::uint64_t kLongestPiece = 2 * kStringLimit + 7;

  // Opens `path` for appending, creating it when missing. Throws RunError.
  AppendingFile(FileSystem& files, std::string path);
  AppendingFile(const AppendingFile&) = delete;
  AppendingFile& operator=(const AppendingFile&) = delete;
  // Lets the file go with its lock; a failing close is not reported (see close).
  ~AppendingFile() = default;

  // Appends `bytes` as one piece and makes it durable before it returns,
  // with the cut of a byte 26 or of a torn piece that made room for it: in a
  // file that was missing or empty when opened, its name too, before the
  // piece goes in. Returns the failure (a full disk, an I/O error, a failed
  // sync of the file or of its directory, the lock busy for kLockWaitLimit);
  // the file is then as it was before. Throws only what ends the run, when
  // the call ends while it waits for the lock.
  Failure append(std::string_view bytes);

  // Takes the file's exclusive lock, waiting while another door holds it
  // (kLockWaitLimit at most), on the file that the name names now (a file
  // replaced meanwhile is opened anew). While held, no other door appends.
  // Returns the failure; throws what ends the run, when the call ends
  // while it waits.
  Failure lock();
  void unlock() noexcept;

  // Reads up to into.size() bytes at `offset` of the file appended to now.
  Result<std::size_t> readAt(std::span<std::uint8_t> into, std::uint64_t offset) {
    return opened_.file->readAt(into, offset);
  }

  // The file appended to now, and its open file, whose lock `lock` takes.
  FileIdentity identity() const { return opened_.identity; }
  File& file() { return *opened_.file; }

  // Runs before a lock waits for another holder (the caller's line is
  // flushed there, so that the screen drawn so far does not wait with it).
  void beforeWaiting(std::function<void()> call) { beforeWaiting_ = std::move(call); }

  // Where the next append would write its piece in `file` of `size` bytes,
  // as above: the data's end, or the start of a torn piece before it. Reads
  // only; the caller holds the file's lock, or takes the answer as of now.
  static Result<std::uint64_t> nextPieceAt(File& file, std::uint64_t size);

  // Lets `appending` go, with its lock; the failure of the close.
  static Failure close(std::unique_ptr<AppendingFile> appending) noexcept;

 private:
  // An open file, which file it is, and whether its name is known to
  // outlive a power cut.
  struct Opened {
    std::unique_ptr<File> file;
    FileIdentity identity;
    bool nameDurable = false;
  };
  // Opens the file that `path` names now, creating it when missing.
  static Result<Opened> openNamed(FileSystem& files, const std::string& path) noexcept;
  // Puts the file the name names now in the place of the one held; on
  // failure the one held stays.
  Failure reopen() noexcept;
  // As lock, returning the status of the file locked, or the failure.
  Result<FileStatus> tryToLock();

  FileSystem& files_;
  std::string path_;
  Opened opened_;  // never without a file
  bool locked_ = false;
  std::function<void()> beforeWaiting_;
};

}  // namespace yarnspin
