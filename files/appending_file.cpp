// SPDX-License-Identifier: MIT
#include "files/appending_file.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/text_format.h"

namespace yarnspin {
namespace {

// A byte 26 ends the data when it is among the file's last kEndScan bytes;
// a torn piece that starts before them is looked for kBackBlock bytes a read.
constexpr std::uint64_t kEndScan = 128;
constexpr std::uint64_t kBackBlock = 16 * 1024;

// Whether `bytes` can be the start of a record, cut short anywhere before its
// LF: a double quote, a name without one, a double quote, a comma, a double
// quote, a text without a double quote or CR, a double quote, CR.
bool isRecordStart(std::span<const std::uint8_t> bytes) {
  enum class At { Open, Name, Comma, TextOpen, Text, Return, Ended };
  At at = At::Open;
  for (std::uint8_t byte : bytes) {
    switch (at) {
      case At::Open:
      case At::TextOpen:
        if (byte != '"') return false;
        at = at == At::Open ? At::Name : At::Text;
        break;
      case At::Name:
        if (byte == '"') at = At::Comma;
        break;
      case At::Comma:
        if (byte != ',') return false;
        at = At::TextOpen;
        break;
      case At::Text:
        if (byte == '\r') return false;
        if (byte == '"') at = At::Return;
        break;
      case At::Return:
        if (byte != '\r') return false;
        at = At::Ended;
        break;
      case At::Ended:
        return false;
    }
  }
  return true;
}

// Where a torn piece before `dataEnd` starts in `file`; `dataEnd` when there
// is none. `window` holds the data's last bytes, from `windowStart` to `dataEnd`.
Result<std::uint64_t> tornPieceStart(File& file, std::span<const std::uint8_t> window,
                                     std::uint64_t windowStart, std::uint64_t dataEnd) {
  constexpr std::uint64_t kLongestPiece = AppendingFile::kLongestPiece;
  // The usual story ends with its line end, and no more is read than the window.
  if (dataEnd == 0 || (!window.empty() && window.back() == '\n')) return dataEnd;
  // Looks back from the data's end, a block at a time, for the LF that ends
  // the last whole piece. An LF in a piece's text is no line end: the piece
  // starts at the earliest LF (or the data's start) after which the bytes
  // are a record's start; a piece holds four double quotes, so the look ends
  // past a fifth. Without one, the piece starts after the last LF.
  std::vector<std::uint8_t> tail(window.begin(), window.end());
  std::uint64_t tailStart = windowStart;
  std::size_t looked = 0;                // of the tail's last bytes
  std::optional<std::uint64_t> lineEnd;  // just after the data's last LF
  std::optional<std::uint64_t> recordStart;
  int quotes = 0;
  auto consider = [&](std::uint64_t start) {
    if (isRecordStart(std::span(tail).subspan(static_cast<std::size_t>(start - tailStart)))) {
      recordStart = start;
    }
  };
  for (;;) {
    while (looked < tail.size()) {
      std::uint64_t offset = tailStart + tail.size() - 1 - looked;
      std::uint8_t byte = tail[tail.size() - 1 - looked];
      ++looked;
      if (byte == '\n') {
        if (!lineEnd) lineEnd = offset + 1;
        consider(offset + 1);
      }
      if (byte == '"') ++quotes;
      // A piece's only CR ends it, and no piece is this long: what lies here
      // is no torn piece, and stays.
      bool noPiece = (byte == '\r' && offset + 1 != dataEnd) || dataEnd - offset >= kLongestPiece;
      if (noPiece || (lineEnd && quotes > 4)) {
        if (!lineEnd) return dataEnd;
        return recordStart ? *recordStart : *lineEnd;
      }
    }
    if (tailStart == 0) {
      consider(0);
      return recordStart ? *recordStart : lineEnd ? *lineEnd : 0;
    }
    std::uint64_t from = tailStart > kBackBlock ? tailStart - kBackBlock : 0;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(tailStart - from));
    Result<std::size_t> got = file.readAt(block, from);
    if (!got) return got.failure();
    if (*got != block.size()) return dataEnd;  // cut short by a program that takes no lock
    tail.insert(tail.begin(), block.begin(), block.end());
    tailStart = from;
  }
}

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

Result<std::uint64_t> AppendingFile::nextPieceAt(File& file, std::uint64_t size) {
  // An editor's byte 26 near the end stops every reader there: the piece
  // takes its place.
  std::uint64_t windowStart = size > kEndScan ? size - kEndScan : 0;
  std::array<std::uint8_t, kEndScan> tail{};
  Result<std::size_t> got = file.readAt(
      std::span(tail.data(), static_cast<std::size_t>(size - windowStart)), windowStart);
  if (!got) return got.failure();
  auto end = tail.begin() + static_cast<std::ptrdiff_t>(*got);
  auto marker = std::find(tail.begin(), end, kEndOfData);
  std::uint64_t dataEnd = windowStart + static_cast<std::uint64_t>(marker - tail.begin());
  return tornPieceStart(file, std::span(tail.begin(), marker), windowStart, dataEnd);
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
  // Where the piece goes, and what stands from there to the end, which a
  // failed append puts back.
  std::uint64_t at = 0;
  std::vector<std::uint8_t> displaced;
  if (!failure) {
    Result<std::uint64_t> found = nextPieceAt(*opened_.file, status->size);
    if (found) at = *found;
    if (!found) {
      failure = found.failure();
    } else if (at < status->size) {
      displaced.resize(static_cast<std::size_t>(status->size - at));
      Result<std::size_t> kept = readAt(displaced, at);
      if (kept) {
        displaced.resize(*kept);
      } else {
        failure = kept.failure();
      }
    }
  }
  if (!failure && at < status->size) failure = opened_.file->truncate(at);
  if (!failure) {
    failure = opened_.file->write(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // The caller is told the piece is stored only once a power cut would
    // keep it, and the cut that made room for it.
    if (!failure) failure = opened_.file->syncData();
    // Nothing of a piece that failed may stay: the next one would be glued
    // on, and a power cut might keep a part of it. What the cut took goes
    // back, unless it cannot be written whole.
    if (failure && !opened_.file->truncate(at)) {
      if (!displaced.empty() && opened_.file->write(displaced)) (void)opened_.file->truncate(at);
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
