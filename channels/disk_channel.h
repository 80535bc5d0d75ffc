// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/file_system.h"
#include "files/appending_file.h"
#include "channels/text_channel.h"

namespace yarnspin {

// A disk text file on a channel, read through a buffer of kReadBlockSize
// bytes or written through one of kWriteBlockSize bytes. Its data ends at the
// physical end or at its first byte 26, which is never returned or consumed.
// Output empties an existing file only when the first block is written or
// the channel is closed. Append writes each piece at once and whole, under
// the file's lock, at the end, over the first byte 26 among the last 128
// bytes or over a torn piece without its line end (see AppendingFile), so
// that several doors can append to one file.
// Reads take the file's shared lock for each block, so that they never meet
// a piece half written.
class DiskChannel : public TextChannel {
 public:
  static constexpr std::size_t kReadBlockSize = 64 * 1024;
  static constexpr std::size_t kWriteBlockSize = 64 * 1024;

  // Opens `path` in `mode` (Input, Output or Append) on `files`. Throws RunError.
  DiskChannel(ChannelNumber number, ChannelMode mode, FileSystem& files, const std::string& path);
  // An output channel on the new, empty `file` of `path`, which the channel
  // shares with its maker (a FileReplacement): its close writes out the
  // buffer and leaves the file to its last holder.
  DiskChannel(ChannelNumber number, FileSystem& files, const std::string& path,
              std::shared_ptr<File> file);

  const FileIdentity& identity() const { return identity_; }

  // In append mode: writes `bytes` as one piece, and returns the failure
  // instead of raising it; nothing of a failed piece stays in the file.
  Failure appendWhole(std::string_view bytes);
  // In output mode: writes `bytes` as printText does, and returns the
  // failure of a block that could not be written instead of raising it.
  Failure tryWrite(std::string_view bytes);

  // In input mode: how many bytes of the file the reads have taken.
  std::uint64_t consumed() const { return readOffset_ - (fill_ - position_); }

  // Runs before a read or an append waits for the file's lock that another
  // door holds (the caller's line is flushed there, so that the screen drawn
  // so far does not wait with it).
  void beforeWaiting(std::function<void()> call);
  // Runs before each block of an input channel is read, and may throw: a
  // read that goes through many blocks without a look at the caller's line
  // (a huge field, a field of bytes 0) ends there on a hang-up or the host's
  // break.
  void beforeEachBlock(std::function<void()> call) { beforeEachBlock_ = std::move(call); }

  std::span<const std::uint8_t> available() override;
  void consume(std::size_t count) override { position_ += count; }

  void flush() override;
  std::optional<RunError> closeChannel() noexcept override;
  ErrorDetail about() const override;

 protected:
  void writeBytes(std::string_view bytes) override;
  void writePieces(std::span<const std::string_view> pieces) override;
  std::string_view endOfLine() const override { return "\r\n"; }

 private:
  // Empties the buffer into the file (cutting it first when that is pending).
  std::optional<RunError> writeOut() noexcept;

  // The next block of an input channel, read under the file's shared lock.
  std::size_t readBlock();

  FileSystem& files_;
  std::string path_;
  std::shared_ptr<File> file_;                // input and output
  bool sharedFile_ = false;                   // the file's maker closes it
  std::unique_ptr<AppendingFile> appending_;  // append
  FileIdentity identity_;
  std::uint64_t readOffset_ = 0;  // bytes read from the file so far
  // One block, made at the first read or write; only the bytes read into
  // it are ever touched.
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t fill_ = 0;      // bytes in the buffer
  std::size_t position_ = 0;  // next byte to read
  std::size_t dataEnd_ = 0;   // the buffer's first byte 26, or fill_
  bool endReached_ = false;
  bool truncatePending_ = false;
  std::function<void()> beforeWaiting_;
  std::function<void()> beforeEachBlock_;
};

}  // namespace yarnspin
