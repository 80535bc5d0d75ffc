#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "base/file_system.h"
#include "channels/text_channel.h"

namespace yarnspin {

// A disk text file on a channel, read or written through a 512-byte buffer.
// Its data ends at the physical end or at its first byte 26, which is never
// returned or consumed. Output empties an existing file only when the first
// block is written or the channel is closed; append writes at the end, or over
// the first byte 26 among the last 128 bytes.
class DiskChannel : public TextChannel {
 public:
  static constexpr std::size_t kBufferSize = 512;
  static constexpr std::uint64_t kAppendScan = 128;

  // Opens `path` in `mode` (Input, Output or Append) on `files`. Throws RunError.
  DiskChannel(ChannelNumber number, ChannelMode mode, FileSystem& files, const std::string& path);

  const std::string& path() const { return file_->path(); }
  const FileIdentity& identity() const { return identity_; }

  void flush() override;
  std::optional<RunError> closeChannel() noexcept override;
  ErrorDetail about() const override;

 protected:
  void writeBytes(std::string_view bytes) override;
  std::optional<std::uint8_t> nextByte() override;
  std::string_view endOfLine() const override { return "\r\n"; }

 private:
  // Empties the buffer into the file (cutting it first when that is pending).
  std::optional<RunError> writeOut() noexcept;

  FileSystem& files_;
  std::unique_ptr<File> file_;
  FileIdentity identity_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  std::size_t fill_ = 0;      // bytes in the buffer
  std::size_t position_ = 0;  // next byte to read
  bool endReached_ = false;
  bool truncatePending_ = false;
};

}  // namespace yarnspin
