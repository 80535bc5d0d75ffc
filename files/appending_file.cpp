// SPDX-License-Identifier: MIT
#include "files/appending_file.h"

#include <algorithm>
#include <array>


namespace yarnspin {
namespace {

constexpr std::uint64_t kEndScan = 128;

}  // namespace

AppendingFile::AppendingFile(FileSystem& files, std::string path)
    : files_(files), path_(std::move(path)), opened_(openNamed(files_, path_).orThrow()) {}

Result<AppendingFile::Opened> AppendingFile::openNamed(FileSystem& files,
                                                       const std::string& path) noexcept {
  // A name that was missing or named an empty file (just made, by this door
  // or another) is made durable before the first piece goes in; a file with
  // pieces in it had its name made durable by whoever stored the first of
  // them, or put it there by a rename.
  Result<std::optional<FileStatus>> before = files.status(path);
  bool wasNamed = before && *before;
  Result<std::unique_ptr<File>> opened = files.open(path, OpenMode::Append);
  if (!opened) return opened.failure();
  Result<FileStatus> status = (*opened)->status();
  if (!status) return status.failure();
  return Opened{std::move(*opened), status->identity, wasNamed && status->size > 0};
}

Failure AppendingFile::reopen() noexcept {
  Result<Opened> opened = openNamed(files_, path_);
  if (!opened) return opened.failure();
  opened_.file->close();
  opened_ = std::move(*opened);
  return std::nullopt;
}

Result<FileStatus> AppendingFile::tryToLock() {
  // Another door may have put a new file in the name's place while this one
  // waited: the lock counts only on the file the name names.
  for (int attempt = 0; attempt < 100; ++attempt) {
    Result<bool> free = opened_.file->tryLock(LockKind::Exclusive);
    if (!free) return free.failure();
    if (!*free) {
      if (beforeWaiting_) beforeWaiting_();
      if (Failure failed = opened_.file->lock(LockKind::Exclusive, kLockWaitLimit)) return *failed;
    }
    Result<std::optional<FileStatus>> named = files_.status(path_);
    if (!named) {
      opened_.file->unlock();
      return named.failure();
    }
    if (*named && (*named)->identity == opened_.identity) {
      locked_ = true;
      return **named;
    }
    opened_.file->unlock();
    if (Failure failed = reopen()) return *failed;
  }
  return RunError(ErrorCode::PermissionDenied,
                  {path_, files_.fullPath(path_), "the file kept being replaced"});
}

Failure AppendingFile::lock() {
  if (locked_) return std::nullopt;
  Result<FileStatus> locked = tryToLock();
  if (!locked) return locked.failure();
  return std::nullopt;
}

void AppendingFile::unlock() noexcept {
  if (locked_) opened_.file->unlock();
  locked_ = false;
}

Failure AppendingFile::append(std::string_view bytes) {
  bool heldBefore = locked_;
  // No other door appends while the lock is held, so the size seen when it
  // was taken is the size still.
  Result<FileStatus> status = heldBefore ? opened_.file->status() : tryToLock();
  Failure failure;
  if (!status) failure = status.failure();
  std::uint64_t start = status ? status->size : 0;
  // A piece stored under a name that a power cut could take is not stored.
  if (!failure && !opened_.nameDurable) {
    failure = files_.syncDirectory(directoryOf(path_));
    opened_.nameDurable = !failure;
  }
  if (!failure) {
    // An editor's byte 26 near the end stops every reader there: the piece
    // takes its place.
    std::uint64_t scanStart = start > kEndScan ? start - kEndScan : 0;
    std::array<std::uint8_t, kEndScan> tail{};
    Result<std::size_t> got = opened_.file->readAt(
        std::span(tail.data(), static_cast<std::size_t>(start - scanStart)), scanStart);
    if (!got) {
      failure = got.failure();
    } else {
      auto end = tail.begin() + static_cast<std::ptrdiff_t>(*got);
      auto marker = std::find(tail.begin(), end, kEndOfData);
      if (marker != end) {
        start = scanStart + static_cast<std::uint64_t>(marker - tail.begin());
        failure = opened_.file->truncate(start);
      }
    }
  }
  if (!failure) {
    failure = opened_.file->write(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // The caller is told the piece is stored only once a power cut would
    // keep it (and whatever truncation made room for it).
    if (!failure) failure = opened_.file->syncData();
    // Nothing of a piece that failed may stay: the next one would be glued
    // on, and a power cut might keep a part of it.
    if (failure && !opened_.file->truncate(start)) (void)opened_.file->syncData();
  }
  if (!heldBefore) unlock();
  return failure;
}

Failure AppendingFile::close(std::unique_ptr<AppendingFile> appending) noexcept {
  appending->unlock();
  return appending->opened_.file->close();
}

}  // namespace yarnspin
