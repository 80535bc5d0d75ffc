/*
 * Replaces a file so that its name leads to either the old content or the complete new one. create
 * opens a temporary file beside the target, the caller writes to it, and commit syncs, closes and
 * renames it over the target. Until commit succeeds the target is untouched, and a failed commit
 * or the destructor removes the temporary file. replaceFileWith does the same final steps for a
 * file that already exists under another name.
 */
#include "host/file_replacement.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "host/errors.h"

namespace yarnspin {
namespace {

std::string directoryOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six random letters and digits for a new file's name.
std::string randomSuffix() {
  constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    // Without randomness the pid and the clock still tell runs apart; a
    // clash only costs another try.
    auto seed = static_cast<unsigned long>(getpid()) ^ static_cast<unsigned long>(time(nullptr));
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(seed);
      seed = seed * 6364136223846793005UL + 1442695040888963407UL;
    }
  }
  std::string suffix;
  // 256 is not a multiple of 62, so the first 8 letters come up slightly more often. That does no
  // harm, as O_EXCL in create is what rules out a clash.
  for (unsigned char b : bytes) suffix.push_back(kAlphabet[b % kAlphabet.size()]);
  return suffix;
}

// Makes the directory entry of a rename durable, as far as the file system
// can: the rename has happened either way, so a failure here changes nothing.
void syncDirectory(const std::string& directory) noexcept {
  UniqueFd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

std::optional<RunError> syncFile(int fd, std::string_view path) noexcept {
  int result;
  do {
    result = ::fsync(fd);
  } while (result != 0 && errno == EINTR);
  if (result != 0) return errorFromErrno(errno, IoStep::Write, path);
  return std::nullopt;
}

}  // namespace

FileReplacement::~FileReplacement() {
  fd_.reset();
  // After a commit the temporary name no longer belongs to this object, and before create there is
  // none.
  if (!committed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

std::optional<RunError> FileReplacement::create() noexcept {
  // The new file goes into the target's own directory because rename cannot cross file systems.
  // For "/bbs/story.dat" the prefix is "/bbs/.story.dat.".
  std::string prefix = directoryOf(target_) + "/." + baseNameOf(target_) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = prefix + randomSuffix();
    int fd;
    do {
      fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errorFromErrno(errno, IoStep::OpenForWriting, name);
    fd_.reset(fd);
    temporary_ = name;
    struct stat st;
    // The umask has already narrowed the 0666 given to open, so an existing target's permissions
    // are set explicitly. With no target, the narrowed mode stays.
    if (::stat(target_.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
    return std::nullopt;
  }
  return errorFromErrno(EEXIST, IoStep::OpenForWriting, target_);
}

std::optional<RunError> FileReplacement::commit() noexcept {
  // The data must reach the disk before the rename. In the other order a power cut could leave the
  // target's name on a file whose content was never written.
  std::optional<RunError> failure = syncFile(fd_.get(), target_);
  if (!failure && fd_.reset() != 0) failure = errorFromErrno(errno, IoStep::Close, target_);
  if (!failure && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
    failure = errorFromErrno(errno, IoStep::Write, target_);
  }
  if (failure) {
    fd_.reset();
    ::unlink(temporary_.c_str());
    // An empty name tells the destructor that there is nothing left to remove.
    temporary_.clear();
    return failure;
  }
  committed_ = true;
  syncDirectory(directoryOf(target_));
  return std::nullopt;
}

void replaceFileWith(const std::string& source, const std::string& target) {
  UniqueFd file(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!file) throw errorFromErrno(errno, IoStep::OpenForReading, source);
  // The file is opened only to sync what was written to it earlier; its content must be on disk
  // before it takes the target's name.
  if (std::optional<RunError> failure = syncFile(file.get(), source)) throw *failure;
  file.reset();
  if (::rename(source.c_str(), target.c_str()) != 0) {
    throw errorFromErrno(errno, IoStep::Write, target);
  }
  syncDirectory(directoryOf(target));
}

}  // namespace yarnspin
