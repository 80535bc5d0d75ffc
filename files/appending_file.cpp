// SPDX-License-Identifier: MIT
#include "files/appending_file.h"

#include <algorithm>
#include <array>

namespace yarnspin {
namespace {

// A byte 26 ends the data when it is among the file's last kEndScan bytes;
// a torn piece that starts before them is looked for kBackBlock bytes a read.
constexpr std::uint64_t kEndScan = 128;
constexpr std::uint64_t kBackBlock = 16 * 1024;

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

Result<std::uint64_t> AppendingFile::tornPieceStart(std::span<const std::uint8_t> window,
                                                    std::uint64_t windowStart,
                                                    std::uint64_t dataEnd) {
  // Looks back from the data's end for the LF that ends the last whole piece.
  // The usual story ends with one, and no more is read than the window.
  std::span<const std::uint8_t> block = window;
  std::uint64_t blockStart = windowStart;
  std::vector<std::uint8_t> further;
  for (;;) {
    for (std::size_t i = block.size(); i-- > 0;) {
      std::uint64_t offset = blockStart + i;
      if (block[i] == '\n') return offset + 1;
      // A piece's only CR ends it, and no piece is this long: what lies here
      // is no torn piece, and stays.
      if (block[i] == '\r' && offset + 1 != dataEnd) return dataEnd;
      if (dataEnd - offset >= kLongestPiece) return dataEnd;
    }
    if (blockStart == 0) return 0;  // the data is one torn piece
    std::uint64_t from = blockStart > kBackBlock ? blockStart - kBackBlock : 0;
    further.resize(static_cast<std::size_t>(blockStart - from));
    Result<std::size_t> got = readAt(further, from);
    if (!got) return got.failure();
    if (*got != further.size()) return dataEnd;  // cut short by a program that takes no lock
    block = further;
    blockStart = from;
  }
}

Result<AppendingFile::Place> AppendingFile::placeFor(std::uint64_t size) {
  // An editor's byte 26 near the end stops every reader there: the piece
  // takes its place.
  std::uint64_t windowStart = size > kEndScan ? size - kEndScan : 0;
  std::array<std::uint8_t, kEndScan> tail{};
  Result<std::size_t> got =
      readAt(std::span(tail.data(), static_cast<std::size_t>(size - windowStart)), windowStart);
  if (!got) return got.failure();
  auto end = tail.begin() + static_cast<std::ptrdiff_t>(*got);
  auto marker = std::find(tail.begin(), end, kEndOfData);
  std::uint64_t dataEnd = windowStart + static_cast<std::uint64_t>(marker - tail.begin());
  Result<std::uint64_t> at = tornPieceStart(std::span(tail.begin(), marker), windowStart, dataEnd);
  if (!at) return at.failure();
  Place place{*at, {}};
  if (place.at < size) {
    place.displaced.resize(static_cast<std::size_t>(size - place.at));
    Result<std::size_t> kept = readAt(place.displaced, place.at);
    if (!kept) return kept.failure();
    place.displaced.resize(*kept);
  }
  return place;
}

Failure AppendingFile::append(std::string_view bytes) {
  bool heldBefore = locked_;
  // No other door appends while the lock is held, so the size seen when it
  // was taken is the size still.
  Result<FileStatus> status = heldBefore ? opened_.file->status() : tryToLock();
  Failure failure;
  if (!status) failure = status.failure();
  // A piece stored under a name that a power cut could take is not stored.
  if (!failure && !opened_.nameDurable) {
    failure = files_.syncDirectory(directoryOf(path_));
    opened_.nameDurable = !failure;
  }
  Place place;
  if (!failure) {
    Result<Place> found = placeFor(status->size);
    if (found) {
      place = std::move(*found);
    } else {
      failure = found.failure();
    }
  }
  if (!failure && place.at < status->size) failure = opened_.file->truncate(place.at);
  if (!failure) {
    failure = opened_.file->write(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // The caller is told the piece is stored only once a power cut would
    // keep it, and the cut that made room for it.
    if (!failure) failure = opened_.file->syncData();
    // Nothing of a piece that failed may stay: the next one would be glued
    // on, and a power cut might keep a part of it. What the cut took goes
    // back, unless it cannot be written whole.
    if (failure && !opened_.file->truncate(place.at)) {
      if (!place.displaced.empty() && opened_.file->write(place.displaced)) {
        (void)opened_.file->truncate(place.at);
      }
      (void)opened_.file->syncData();
    }
  }
  if (!heldBefore) unlock();
  return failure;
}

Failure AppendingFile::close(std::unique_ptr<AppendingFile> appending) noexcept {
  appending->unlock();
  return appending->opened_.file->close();
}

}  // namespace yarnspin
