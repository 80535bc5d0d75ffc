#include "channels/disk_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/errors.h"

namespace yarnspin {
namespace {

FileAccess accessFor(ChannelMode mode) {
  switch (mode) {
    case ChannelMode::Input:
      return FileAccess::Read;
    case ChannelMode::Output:
      return FileAccess::Write;
    default:
      return FileAccess::ReadWrite;
  }
}

}  // namespace

DiskChannel::DiskChannel(ChannelNumber number, ChannelMode mode, const std::string& path)
    : TextChannel(number, mode), fd_(disk::open(path, accessFor(mode))), path_(path) {
  identity_ = disk::identity(fd_.get(), path_);
  if (mode == ChannelMode::Output) {
    truncatePending_ = true;
  } else if (mode == ChannelMode::Append) {
    // Only the tail is looked at, so opening costs the same on any size of file.
    off_t size = disk::size(fd_.get(), path_);
    off_t scanStart = std::max<off_t>(0, size - kAppendScan);
    std::array<std::uint8_t, kAppendScan> tail{};
    std::size_t got = disk::readAt(fd_.get(), tail.data(),
                                   static_cast<std::size_t>(size - scanStart), scanStart, path_);
    std::uint8_t* end = tail.data() + got;
    std::uint8_t* marker = std::find(tail.data(), end, kEndOfData);
    disk::seek(fd_.get(), marker == end ? size : scanStart + (marker - tail.data()), path_);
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
    if (std::optional<RunError> failure = disk::tryTruncateToZero(fd_.get(), path_)) return failure;
  }
  std::size_t count = fill_;
  fill_ = 0;
  return disk::tryWriteAll(fd_.get(), buffer_.data(), count, path_);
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
    fill_ = disk::read(fd_.get(), buffer_.data(), kBufferSize, path_);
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
  return fileDetail(path_);
}

std::optional<RunError> DiskChannel::closeChannel() noexcept {
  std::optional<RunError> failure;
  if (mode() == ChannelMode::Output || mode() == ChannelMode::Append) {
    if (fill_ > 0 || truncatePending_) failure = writeOut();
  }
  if (fd_.reset() != 0 && !failure) failure = errorFromErrno(errno, IoStep::Close, path_);
  return failure;
}

}  // namespace yarnspin
