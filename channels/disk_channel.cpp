// SPDX-License-Identifier: MIT
#include "channels/disk_channel.h"

#include <algorithm>
#include <cstring>

#include "base/system_errors.h"
#include "base/text_format.h"

namespace yarnspin {
namespace {

// Moves text between a channel and a disk file along one of three paths, chosen by the mode. For
// input, available() hands out a view into the buffer, consume() advances through it, and a spent
// block makes readBlock() fetch the next. For output, tryWrite() collects bytes in that same
// buffer and writeOut() empties it when it fills, at a flush or at the close. Append bypasses the
// buffer and gives each piece to an AppendingFile, so file_ stays null in that mode.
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
    : TextChannel(number, mode), files_(files), path_(path) {
  if (mode == ChannelMode::Append) {
    appending_ = std::make_unique<AppendingFile>(files, path);
    identity_ = appending_->identity();
    return;
  }
  file_ = files.open(path, openModeFor(mode)).orThrow();
  identity_ = file_->status().orThrow().identity;
  if (mode == ChannelMode::Output) truncatePending_ = true;
}

void DiskChannel::writeBytes(std::string_view bytes) {
  raise(appending_ ? appendWhole(bytes) : tryWrite(bytes));
}

void DiskChannel::writePieces(std::span<const std::string_view> pieces) {
  if (appending_) {
    // An appended piece goes whole, in one write.
    std::string whole;
    // Joined first, since separate appends would let another door's piece land between these.
    for (std::string_view piece : pieces) whole.append(piece);
    raise(appendWhole(whole));
    return;
  }
  for (std::string_view piece : pieces) raise(tryWrite(piece));
}

// truncatePending_ stays false: an empty file has nothing to cut.
DiskChannel::DiskChannel(ChannelNumber number, FileSystem& files, const std::string& path,
                         std::shared_ptr<File> file)
    : TextChannel(number, ChannelMode::Output),
      files_(files),
      path_(path),
      file_(std::move(file)),
      sharedFile_(true) {
  identity_ = file_->status().orThrow().identity;
}

void DiskChannel::beforeWaiting(std::function<void()> call) {
  beforeWaiting_ = std::move(call);
  if (appending_) appending_->beforeWaiting(beforeWaiting_);
}

Failure DiskChannel::appendWhole(std::string_view bytes) {
  if (!appending_) return RunError(ErrorCode::BadFileMode, about());
  return appending_->append(bytes);
}

Failure DiskChannel::tryWrite(std::string_view bytes) {
  if (mode() != ChannelMode::Output) return RunError(ErrorCode::BadFileMode, about());
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteBlockSize);
  while (!bytes.empty()) {
    // With 65535 bytes held, "yz" splits: 'y' completes the block, which goes out, and 'z' starts
    // the next.
    std::size_t take = std::min(kWriteBlockSize - fill_, bytes.size());
    std::memcpy(buffer_.get() + fill_, bytes.data(), take);
    fill_ += take;
    bytes.remove_prefix(take);
    if (fill_ == kWriteBlockSize) {
      if (Failure failure = writeOut()) return failure;
    }
  }
  return std::nullopt;
}

std::optional<RunError> DiskChannel::writeOut() noexcept {
  if (truncatePending_) {
    truncatePending_ = false;
    // Nothing was written yet, so the position is still at the start.
    if (std::optional<RunError> failure = file_->truncate(0)) return failure;
  }
  std::size_t count = fill_;
  // Reset before the write, so that the close does not send a failed block again.
  fill_ = 0;
  return file_->write(std::span(buffer_.get(), count));
}

void DiskChannel::flush() {
  // A pending truncation alone does not count here: flushing before any output leaves the old
  // contents in place.
  if (mode() == ChannelMode::Output && fill_ > 0) {
    if (std::optional<RunError> failure = writeOut()) throw *failure;
  }
}

std::span<const std::uint8_t> DiskChannel::available() {
  if (endReached_ || mode() != ChannelMode::Input) return {};
  if (position_ == fill_) {
    fill_ = readBlock();
    position_ = 0;
    const std::uint8_t* begin = buffer_.get();
    const void* marker = std::memchr(begin, kEndOfData, fill_);
    // For "ab", 26, "cd" fill_ is 5 and dataEnd_ is 2. position_ stops at 2, short of fill_, so no
    // further block is read and consumed() gives 2.
    dataEnd_ =
        marker ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(marker) - begin) : fill_;
    if (fill_ == 0) {
      endReached_ = true;
      return {};
    }
  }
  if (position_ == dataEnd_) {  // a byte 26: the data ends here, for good
    endReached_ = true;
    return {};
  }
  return std::span(buffer_.get() + position_, dataEnd_ - position_);
}

std::size_t DiskChannel::readBlock() {
  // Called before the lock is taken, so a throw from it leaves nothing locked.
  if (beforeEachBlock_) beforeEachBlock_();
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kReadBlockSize);
  // Another door's append goes in under the exclusive lock: a block read
  // under the shared one holds whole pieces.
  if (!file_->tryLock(LockKind::Shared).orThrow()) {
    if (beforeWaiting_) beforeWaiting_();
    raise(file_->lock(LockKind::Shared, kLockWaitLimit));
  }
  Result<std::size_t> got = file_->read(std::span(buffer_.get(), kReadBlockSize));
  // Unlocked before the result is examined, so that a failed read does not keep the lock.
  file_->unlock();
  std::size_t count = std::move(got).orThrow();
  readOffset_ += count;
  return count;
}

ErrorDetail DiskChannel::about() const {
  return fileDetail(files_.fullPath(path_));
}

std::optional<RunError> DiskChannel::closeChannel() noexcept {
  if (appending_) return AppendingFile::close(std::move(appending_));
  std::optional<RunError> failure;
  // The pending flag matters when nothing was printed: the old file must still end up empty.
  if (mode() == ChannelMode::Output && (fill_ > 0 || truncatePending_)) failure = writeOut();
  if (sharedFile_) {
    file_.reset();
    return failure;
  }
  std::optional<RunError> closed = file_->close();
  // The file is closed even after a failed write, whose error takes precedence.
  if (!failure) failure = std::move(closed);
  return failure;
}

}  // namespace yarnspin
