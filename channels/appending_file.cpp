#include "channels/appending_file.h"

#include <algorithm>
#include <array>

#include "channels/text_channel.h"

namespace yarnspin {
namespace {

constexpr std::uint64_t kEndScan = 128;

}  // namespace

AppendingFile::AppendingFile(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)) {
  raise(reopen());
}

Failure AppendingFile::reopen() noexcept {
  if (file_) file_->close();
  file_.reset();
  Result<std::unique_ptr<File>> opened = files_.open(path_, OpenMode::Append);
  if (!opened) return opened.failure();
  file_ = std::move(*opened);
  Result<FileStatus> status = file_->status();
  if (!status) return status.failure();
  identity_ = status->identity;
  return std::nullopt;
}

Result<FileStatus> AppendingFile::tryToLock() noexcept {
  // Another door may have put a new file in the name's place while this one
  // waited: the lock counts only on the file the name names.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (Failure failed = file_->lock(LockKind::Exclusive)) return *failed;
    Result<std::optional<FileStatus>> named = files_.status(path_);
    if (!named) {
      file_->unlock();
      return named.failure();
    }
    if (*named && (*named)->identity == identity_) {
      locked_ = true;
      return **named;
    }
    file_->unlock();
    if (Failure failed = reopen()) return *failed;
  }
  return RunError(ErrorCode::PermissionDenied,
                  {path_, files_.fullPath(path_), "the file kept being replaced"});
}

void AppendingFile::lock() {
  if (!locked_) tryToLock().orThrow();
}

void AppendingFile::unlock() noexcept {
  if (locked_ && file_) file_->unlock();
  locked_ = false;
}

Failure AppendingFile::append(std::string_view bytes) noexcept {
  bool heldBefore = locked_;
  // No other door appends while the lock is held, so the size seen when it
  // was taken is the size still.
  Result<FileStatus> status = heldBefore ? file_->status() : tryToLock();
  Failure failure;
  if (!status) failure = status.failure();
  std::uint64_t start = status ? status->size : 0;
  if (!failure) {
    // An editor's byte 26 near the end stops every reader there: the piece
    // takes its place.
    std::uint64_t scanStart = start > kEndScan ? start - kEndScan : 0;
    std::array<std::uint8_t, kEndScan> tail{};
    Result<std::size_t> got = file_->readAt(
        std::span(tail.data(), static_cast<std::size_t>(start - scanStart)), scanStart);
    if (!got) {
      failure = got.failure();
    } else {
      auto end = tail.begin() + static_cast<std::ptrdiff_t>(*got);
      auto marker = std::find(tail.begin(), end, kEndOfData);
      if (marker != end) {
        start = scanStart + static_cast<std::uint64_t>(marker - tail.begin());
        failure = file_->truncate(start);
      }
    }
  }
  if (!failure) {
    failure =
        file_->write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Nothing of a piece that failed may stay: the next one would be glued on.
    if (failure) file_->truncate(start);
  }
  if (!heldBefore) unlock();
  return failure;
}

Failure AppendingFile::close() noexcept {
  unlock();
  if (!file_) return std::nullopt;
  Failure failure = file_->close();
  file_.reset();
  return failure;
}

}  // namespace yarnspin
