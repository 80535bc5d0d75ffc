// SPDX-License-Identifier: MIT
#include "files/file_replacement.h"

#include <cerrno>
#include <optional>
#include <random>
#include <string_view>

namespace yarnspin {
namespace {

// How many random letters and digits end a new file's hidden name.
constexpr std::size_t kSuffixLength = 6;

// Why a hidden file whose removal fails is let be.
constexpr std::string_view kLeftover =
    "a replacement left behind is a leftover that start-up clears";

std::string baseNameOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The random letters and digits that end a new file's name.
std::string randomSuffix() {
  constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
  std::string suffix;
  for (std::size_t i = 0; i < kSuffixLength; ++i) suffix.push_back(kAlphabet[pick(generator)]);
  return suffix;
}

}  // namespace

FileReplacement::~FileReplacement() {
  // A channel may still hold the file, which is closed with its last
  // holder; the name goes now either way.
  if (!committed_ && !temporary_.empty()) {
    files_.remove(temporary_).ignore(kLeftover);
  }
}

bool isReplacementOf(std::string_view name, std::string_view target) {
  if (name.size() != 1 + target.size() + 1 + kSuffixLength) return false;
  return name.starts_with('.') && name.substr(1, target.size()) == target &&
         name[1 + target.size()] == '.';
}

Result<void> FileReplacement::create() {
  std::string prefix = directoryOf(target_) + "/." + baseNameOf(target_) + ".";
  // A file with bits to take is made for its owner only and given them once
  // it is locked: a descriptor that another user opened while it was
  // readable would stay open and read all that is written into it.
  std::optional<std::uint32_t> modelBits;
  for (const std::string& source : {modeOf_, target_}) {
    if (source.empty()) continue;
    Result<std::optional<FileStatus>> model = files_.status(source);
    if (model && *model) {
      modelBits = (*model)->permissions;
      break;
    }
  }
  const OpenMode making = modelBits ? OpenMode::CreatePrivate : OpenMode::CreateNew;
  Result<void> lastFailure;
  // A name that is taken (another door's copy, or anything planted) costs only another try.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + randomSuffix();
    Result<std::unique_ptr<File>> opened = files_.open(name, making);
    if (!opened) {
      lastFailure = opened.failure();
      if (opened.failure().detail().systemError == EEXIST) continue;
      return lastFailure;
    }
    std::unique_ptr<File> made = std::move(*opened);
    // Nobody else keeps a file just made for long: a door clearing leftovers
    // holds it only while it looks.
    Result<void> locked;
    try {
      locked = made->lock(LockKind::Exclusive, kLockWaitLimit);
    } catch (...) {
      files_.remove(name).ignore(kLeftover);  // the call ended during the wait
      throw;
    }
    if (!locked) {
      files_.remove(name).ignore(kLeftover);
      return locked;
    }
    // Until the lock came, such a door could take the file for a leftover
    // and remove its name; a file without its name is no use.
    Result<FileStatus> mine = made->status();
    if (!mine) {
      files_.remove(name).ignore(kLeftover);
      return mine.failure();
    }
    Result<std::optional<FileStatus>> named = files_.status(name);
    if (!named) {
      files_.remove(name).ignore(kLeftover);
      return named.failure();
    }
    if (!*named || (*named)->identity != mine->identity) {
      made->close().ignore("the file is no longer this door's");
      continue;
    }
    file_ = std::move(made);
    temporary_ = name;
    if (modelBits) return file_->setPermissions(*modelBits);
    return {};
  }
  return lastFailure;
}

Result<void> FileReplacement::commit() noexcept {
  // Renamed while still open and locked, so that no door starting meanwhile
  // takes it for a leftover.
  Result<void> outcome = file_->sync();
  if (outcome) outcome = files_.rename(temporary_, target_);
  if (!outcome) {
    files_.remove(temporary_).ignore(kLeftover);
    temporary_.clear();
  } else {
    committed_ = true;
    outcome = files_.syncDirectory(directoryOf(target_));
  }
  // A close that fails is the file system's last word against what was
  // written (a network file system says so there): a failed commit too.
  Result<void> closed = file_->close();
  file_.reset();
  if (outcome) outcome = std::move(closed);
  return outcome;
}

}  // namespace yarnspin
