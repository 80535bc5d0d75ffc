#include "channels/disk_channel.h"

#include <algorithm>
#include <cstring>

#include "base/system_errors.h"

namespace yarnspin {
namespace {

OpenMode openModeFor(ChannelMode mode) {
  switch (mode) {
    case ChannelMode::Input:
      return OpenMode::Read;
    case ChannelMode::Output:
      return OpenMode::Write;
    default:
      return OpenMode::ReadWrite;
  }
}

}  // namespace

DiskChannel::DiskChannel(ChannelNumber number, ChannelMode mode, FileSystem& files,
                         const std::string& path)
    : TextChannel(number, mode), files_(files), file_(files.open(path, openModeFor(mode)).orThrow()) {
  FileStatus status = file_->status().orThrow();
  identity_ = status.identity;
  if (mode == ChannelMode::Output) {
    truncatePending_ = true;
  } else if (mode == ChannelMode::Append) {
    // Only the tail is looked at, so opening costs the same on any size of file.
    std::uint64_t size = status.size;
    std::uint64_t scanStart = size > kAppendScan ? size - kAppendScan : 0;
    std::array<std::uint8_t, kAppendScan> tail{};
    std::size_t got =
        file_->readAt(std::span(tail.data(), static_cast<std::size_t>(size - scanStart)), scanStart)
            .orThrow();
    std::uint8_t* end = tail.data() + got;
    std::uint8_t* marker = std::find(tail.data(), end, kEndOfData);
    raise(file_->seek(marker == end ? size
                                    : scanStart + static_cast<std::uint64_t>(marker - tail.data())));
  }
}

void DiskChannel::writeBytes(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t room = kBufferSize - fill_;
    std::size_t take = std::min(room, bytes.size());
    std::memcpy(buffer_.data() + fill_, bytes.data(), take);
    fill_ += take;
    bytes.remove_prefix(take);
    if (fill_ == kBufferSize) {
      if (std::optional<RunError> failure = writeOut()) throw *failure;
    }
  }
}

std::optional<RunError> DiskChannel::writeOut() noexcept {
  if (truncatePending_) {
    truncatePending_ = false;
    // Nothing was written yet, so the position is still at the start.
    if (std::optional<RunError> failure = file_->truncate(0)) return failure;
  }
  std::size_t count = fill_;
  fill_ = 0;
  return file_->write(std::span(buffer_.data(), count));
}

void DiskChannel::flush() {
  if (mode() == ChannelMode::Output || mode() == ChannelMode::Append) {
    if (fill_ > 0) {
      if (std::optional<RunError> failure = writeOut()) throw *failure;
    }
  }
}

std::optional<std::uint8_t> DiskChannel::nextByte() {
  if (endReached_) return std::nullopt;
  if (position_ == fill_) {
    fill_ = file_->read(buffer_).orThrow();
    position_ = 0;
    if (fill_ == 0) {
      endReached_ = true;
      return std::nullopt;
    }
  }
  std::uint8_t byte = buffer_[position_];
  if (byte == kEndOfData) {
    endReached_ = true;
    return std::nullopt;
  }
  ++position_;
  return byte;
}

ErrorDetail DiskChannel::about() const {
  return fileDetail(files_.fullPath(file_->path()));
}

std::optional<RunError> DiskChannel::closeChannel() noexcept {
  std::optional<RunError> failure;
  if (mode() == ChannelMode::Output || mode() == ChannelMode::Append) {
    if (fill_ > 0 || truncatePending_) failure = writeOut();
  }
  std::optional<RunError> closed = file_->close();
  if (!failure) failure = std::move(closed);
  return failure;
}

}  // namespace yarnspin
