// SPDX-License-Identifier: MIT
#include "board/new_board.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "base/file_system.h"
#include "base/system_errors.h"
#include "core/start_up_files.h"
#include "host/unique_fd.h"
#include "story/story_files.h"

namespace yarnspin {
namespace {

// For refusals decided here and not by a system call: the code is fixed, and the reason carries
// the explanation.
RunError refusal(const std::string& directory, std::string reason) {
  return RunError(ErrorCode::PathFileAccessError, {directory, {}, std::move(reason)});
}

RunError systemFailure(int err, IoStep step, const std::string& path) {
  return errorFromErrno(err, step, fileDetail(path));
}

// `directory` without the slashes at its end ("/" stays).
std::string withoutTrailingSlashes(std::string directory) {
  while (directory.size() > 1 && directory.ends_with('/')) directory.pop_back();
  return directory;
}

// "/srv/door" gives "door", a path without a slash gives itself, and "/" gives an empty string,
// which makeBoard refuses.
std::string lastPart(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The call must report failure as a negative number with errno set. After another error errno is
// left as it was, so callers read it straight away.
int retryingEintr(auto call) {
  int result;
  do {
    result = call();
  } while (result < 0 && errno == EINTR);
  return result;
}

// write may take fewer bytes than it is given, so the rest is offered again until none is left.
// Empty bytes make no write call, which suits the two empty story files.
Failure writeWhole(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return systemFailure(errno, IoStep::Write, path);
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return std::nullopt;
}

// The signals that end a program from its terminal or its host wait while
// this lives, and act when it goes.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, signal);
    sigprocmask(SIG_BLOCK, &held, &before_);
  }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
  // Puts back the mask saved by the constructor instead of unblocking the four signals, so one
  // that was blocked before stays blocked.
  ~EndingSignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

// The hidden directory a board is made in, and the names made there: all
// removed when this goes, unless the board was moved into place.
class BoardInMaking {
 public:
  // Takes over a directory that already exists: from here on the destructor removes it unless
  // placed() is called.
  explicit BoardInMaking(std::string path) : path_(std::move(path)) {}
  BoardInMaking(const BoardInMaking&) = delete;
  BoardInMaking& operator=(const BoardInMaking&) = delete;
  ~BoardInMaking() {
    if (placed_) return;
    // The files go first, because rmdir removes only an empty directory. A file created there
    // without a call to made() would therefore keep the directory behind.
    for (const std::string& name : names_) ::unlink((path_ + "/" + name).c_str());
    ::rmdir(path_.c_str());
  }

  const std::string& path() const { return path_; }
  void made(std::string name) { names_.push_back(std::move(name)); }
  void placed() { placed_ = true; }

 private:
  std::string path_;
  std::vector<std::string> names_;
  bool placed_ = false;
};

// Both views borrow their bytes, so the strings behind them must outlive the call to makeFile.
struct BoardFile {
  std::string_view name;
  std::string_view bytes;
  std::uint32_t mode;
};

Failure makeFile(int directory, BoardInMaking& making, const BoardFile& file,
                 const std::optional<Account>& owner) {
  const std::string name(file.name);
  const std::string path = making.path() + "/" + name;
  UniqueFd fd(retryingEintr([&] {
    // O_EXCL refuses a name that already exists, even a link. Creation with 0600 keeps the
    // password from other accounts from the first moment, before the final mode is set.
    return ::openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0600);
  }));
  if (!fd) return systemFailure(errno, IoStep::OpenForWriting, path);
  // Noted as soon as the file exists and before its first write, so that a failure in any later
  // step still removes it.
  making.made(name);
  if (Failure failed = writeWhole(fd.get(), file.bytes, path)) return failed;
  if (owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0) {
    return systemFailure(errno, IoStep::Write, path);
  }
  // The mode given to open is cut down by the umask, but fchmod's is not: with a umask of 077 a
  // story file still ends up with 0644.
  if (::fchmod(fd.get(), file.mode) != 0) return systemFailure(errno, IoStep::Write, path);
  // The contents are synced before the board is renamed, so that the final name does not come to
  // stand over files whose bytes never reached the disk.
  if (::fsync(fd.get()) != 0) return systemFailure(errno, IoStep::Write, path);
  // Closed by hand because a close error could not be reported from the descriptor's destructor.
  if (fd.reset() != 0) return systemFailure(errno, IoStep::Close, path);
  return std::nullopt;
}

// Syncs the directory `path`; a file system that cannot is no failure.
Failure syncDirectory(const std::string& path) {
  UniqueFd fd(
      retryingEintr([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
  if (!fd) return systemFailure(errno, IoStep::OpenForReading, path);
  if (::fsync(fd.get()) != 0 && !isSyncNotSupported(errno)) {
    return systemFailure(errno, IoStep::Write, path);
  }
  return std::nullopt;
}

// Puts `from` in the place of `to`: over nothing when `toWasMissing` (never
// over a name that appeared meanwhile), else over an empty directory.
int moveIntoPlace(const std::string& from, const std::string& to, bool toWasMissing) {
  if (toWasMissing) {
    int moved = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    // Where the file system cannot refuse to replace, a rename of a directory
    // still replaces only an empty directory.
    if (moved == 0 || (errno != EINVAL && errno != ENOSYS)) return moved;
  }
  // Used for a directory that was already there and as the fallback above. rename fails when the
  // target is a directory with entries or is not a directory, so nothing of the user's is
  // replaced.
  return ::rename(from.c_str(), to.c_str());
}

}  // namespace

Failure requireRoomForBoard(const std::string& given) {
  // The slashes must go before lstat: with one at the end, the system would follow a link to a
  // directory instead of looking at the link itself.
  const std::string directory = withoutTrailingSlashes(given);
  struct stat st;
  // lstat sees a link as a link, so even a dangling one or one to an empty directory counts as
  // something that exists and is refused below.
  if (::lstat(directory.c_str(), &st) != 0) {
    if (errno != ENOENT) return systemFailure(errno, IoStep::OpenForReading, directory);
    std::string parent = directoryOf(directory);
    // The parent is looked at with stat, so it may be a link to a directory.
    if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return refusal(directory, "its directory " + parent + " does not exist");
    }
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    return refusal(directory, "it exists and is not a directory; it is left as it is");
  }
  // The pointer closes the listing on every way out, including the refusal inside the loop.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(directory.c_str()), &::closedir);
  if (!listing) return systemFailure(errno, IoStep::OpenForReading, directory);
  while (dirent* entry = ::readdir(listing.get())) {
    std::string_view name = entry->d_name;
    // These two entries stand for the directory and its parent; any other name, hidden ones
    // included, means the directory is not empty.
    if (name != "." && name != "..") {
      return refusal(directory, "it is not empty (an existing board is never touched)");
    }
  }
  return std::nullopt;
}

Failure makeBoard(const NewBoard& board) {
  const std::string directory = withoutTrailingSlashes(board.directory);
  const std::string name = lastPart(directory);
  // The last part becomes the stem of the hidden directory's name and the target of the rename, so
  // it must be a real name: "boards/.." and "/" are refused.
  if (name.empty() || name == "." || name == ".." || directory == "/") {
    return refusal(directory, "a board needs a directory of its own name");
  }
  if (Failure taken = requireRoomForBoard(directory)) return taken;
  struct stat st;
  // Remembered for the move at the end: a directory missing now must still be missing then, while
  // an empty one may be replaced.
  const bool wasMissing = ::lstat(directory.c_str(), &st) != 0 && errno == ENOENT;
  const std::string parent = directoryOf(directory);

  // Must be declared before the BoardInMaking below. Locals are destroyed in reverse order, so the
  // hidden directory is removed while the signals are still held.
  EndingSignalsHeld held;
  // Lies in the same parent as the board, so that the final step is a rename within one directory.
  // For "/srv/door" it is "/srv/.door.new-XXXXXX", whose X's mkdtemp replaces in place.
  std::string pattern = parent + "/." + name + ".new-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return systemFailure(errno, IoStep::OpenForWriting, parent);
  }
  BoardInMaking making(pattern);
  UniqueFd dir(retryingEintr([&] {
    return ::open(making.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }));
  if (!dir) return systemFailure(errno, IoStep::OpenForReading, making.path());
  const BoardFile files[] = {
      {kRegistrationFile, board.registration, kPasswordFileMode},
      {kTitleFile, board.title, kBoardFileMode},
      {kTemplateFile, "", kBoardFileMode},
      {kStoryFile, "", kBoardFileMode},
  };
  for (const BoardFile& file : files) {
    if (Failure failed = makeFile(dir.get(), making, file, board.owner)) return failed;
  }
  if (board.owner && ::fchown(dir.get(), board.owner->uid, board.owner->gid) != 0) {
    return systemFailure(errno, IoStep::Write, making.path());
  }
  // mkdtemp makes the directory with mode 0700, so other accounts cannot enter it until its files
  // are complete.
  if (::fchmod(dir.get(), kBoardDirectoryMode) != 0) {
    return systemFailure(errno, IoStep::Write, making.path());
  }
  if (::fsync(dir.get()) != 0 && !isSyncNotSupported(errno)) {
    return systemFailure(errno, IoStep::Write, making.path());
  }
  if (moveIntoPlace(making.path(), directory, wasMissing) != 0) {
    // Saved at once, since later calls may change errno.
    int err = errno;
    if (err == EEXIST || err == ENOTEMPTY || err == ENOTDIR) {
      return refusal(directory,
                     "it appeared meanwhile and is not an empty directory; it is "
                     "left as it is");
    }
    return systemFailure(err, IoStep::Write, directory);
  }
  // Called only after the rename has succeeded, so every earlier return cleans up, and a failed
  // sync below leaves the board standing.
  making.placed();
  if (Failure failed = syncDirectory(parent)) {
    // The code of the failed sync is kept, and its reason is put after the news that the board is
    // in place.
    ErrorDetail detail = failed->detail();
    detail.reason =
        "the board stands in " + directory +
        ", but a power cut may yet take it: the sync of its directory failed: " + detail.reason;
    return RunError(failed->code(), std::move(detail));
  }
  return std::nullopt;
}

}  // namespace yarnspin
