// SPDX-License-Identifier: MIT
#include "tests/support/board_tool.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace yarnspin::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Clamped at 0 because poll() takes a negative timeout as a wait without end. A deadline already
// past, or less than a millisecond away, gives 0, so poll() looks once and returns.
int msUntil(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

// In a child: becomes `account` for good, or ends the child.
void become(const SystemAccount& account) {
  // The groups go first: once setuid() has given up root, the process could no longer change them.
  // _exit() keeps the forked child from running the test program's exit handlers and flushing its
  // copied buffers.
  if (::initgroups(account.name.c_str(), account.gid) != 0 || ::setgid(account.gid) != 0 ||
      ::setuid(account.uid) != 0) {
    ::_exit(125);
  }
}

// In a child: every descriptor from 3 up closed.
void closeTheRest() {
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
}

// The pointers lead into the strings of `words`, which must therefore outlive the result and stay
// unchanged until the exec; the null at the end is how exec finds the end of the arguments.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return argv;
}

// write() may take only part of the bytes, so the loop drops what was taken and offers the rest
// again. An error other than EINTR ends it without a report.
void writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

OpenScratch::OpenScratch() {
  std::string pattern = (fs::temp_directory_path() / "yarnspin-tool-XXXXXX").string();
  // mkdtemp() puts the real name over the X's in place, so `pattern` is the path from here on. It
  // makes the directory with mode 0700, hence the chmod that follows.
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
  ::chmod(pattern.c_str(), 0755);
  dir_ = pattern;
}

OpenScratch::~OpenScratch() {
  // With an error_code remove_all() reports a failure instead of throwing it, which inside a
  // destructor would end the test program.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::string OpenScratch::path(std::string_view name) const {
  return dir_ + "/" + std::string(name);
}

void OpenScratch::write(std::string_view name, std::string_view bytes) const {
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // mode is set.
  std::ofstream(path(name), std::ios::binary) << bytes;
  ::chmod(path(name).c_str(), 0644);
}

std::vector<std::string> OpenScratch::names() const {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    found.push_back(entry.path().filename().string());
  }
  // A directory iterator promises no order; sorted names can be compared with a fixed list.
  std::sort(found.begin(), found.end());
  return found;
}

std::optional<SystemAccount> systemAccount(const std::string& name) {
  const passwd* entry = ::getpwnam(name.c_str());
  if (entry == nullptr) return std::nullopt;
  return SystemAccount{entry->pw_name, entry->pw_uid, entry->pw_gid};
}

ToolRun runBoardTool(const std::vector<std::string>& arguments, const ToolOptions& options) {
  int in[2], out[2], err[2];
  // The pipe ends close themselves at an exec, but the copies that dup2() makes on 0, 1 and 2 stay
  // open in the tool.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    return {};
  }
  std::vector<std::string> words = options.runner;
  words.push_back(YARNSPIN_BOARD_PATH);
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(words);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Only after the dup2() calls, which still need the pipe ends. The working directory is
    // entered after the change of account, so that account must have the right to enter it.
    closeTheRest();
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    if (options.as) become(*options.as);
    if (!options.workDir.empty() && ::chdir(options.workDir.c_str()) != 0) ::_exit(126);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  ToolRun run;
  // The write end is closed right after this, which is how the tool sees the end of its input.
  writeWhole(in[1], options.input);
  ::close(in[1]);
  UniqueFd outRead(out[0]);
  UniqueFd errRead(err[0]);
  const Clock::time_point deadline = Clock::now() + 30s;
  bool outOpen = true;
  bool errOpen = true;
  while ((outOpen || errOpen) && Clock::now() < deadline) {
    // Both streams are watched together so that a full pipe on one cannot block the tool while the
    // test waits on the other. poll() skips an entry whose descriptor is -1, which leaves out a
    // stream that has ended.
    pollfd fds[2] = {{outOpen ? outRead.get() : -1, POLLIN, 0},
                     {errOpen ? errRead.get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, msUntil(deadline)) < 0 && errno != EINTR) break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // A hang-up without POLLIN also goes on to read(), whose 0 then marks the stream as ended.
      if (fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        (i == 0 ? run.out : run.err).append(buffer, static_cast<std::size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  // A stream still open here means the time ran out or poll() failed; the kill keeps waitpid()
  // below from blocking.
  if (outOpen || errOpen) {
    ADD_FAILURE() << "yarnspin-board did not end within 30 s";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) {
    run.status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  return run;
}

std::string stracePath() {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (!rest.empty()) {
    std::string_view dir = rest.substr(0, rest.find(':'));
    // With "/usr/local/bin:/bin" the first round takes 14 characters and drops 15, the colon
    // included. The last directory has no colon after it, so min() keeps the cut within the
    // string.
    rest.remove_prefix(std::min(rest.size(), dir.size() + 1));
    std::string candidate = std::string(dir) + "/strace";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

DoorAsAccount::DoorAsAccount(const SystemAccount& account, const std::string& dir,
                             const std::vector<std::string>& arguments) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    ADD_FAILURE() << "socketpair: " << std::strerror(errno);
    return;
  }
  caller_.reset(pair[0]);
  std::vector<std::string> words{YARNSPIN_DOOR_PATH};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers(words);
  pid_ = ::fork();
  if (pid_ == 0) {
    int nothing = ::open("/dev/null", O_WRONLY);
    ::dup2(pair[1], 0);
    ::dup2(pair[1], 1);
    ::dup2(nothing, 2);
    closeTheRest();
    become(account);
    if (::chdir(dir.c_str()) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pair[1]);
  // A pidfd becomes readable when its process ends, so waitExit() can poll it with a timeout,
  // which waitpid() does not offer.
  pidfd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
}

DoorAsAccount::~DoorAsAccount() {
  // Once status_ is set the child has been reaped and its number may belong to another process, so
  // it must not be signalled.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void DoorAsAccount::send(std::string_view bytes) {
  writeWhole(caller_.get(), bytes);
}

std::string DoorAsAccount::readUntil(std::string_view marker, std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    // The whole buffer is searched after each read, so a marker split over two reads is found.
    // Bytes behind the marker stay for the next call.
    std::size_t at = unread_.find(marker);
    if (at != std::string::npos) {
      std::string read = unread_.substr(0, at + marker.size());
      unread_.erase(0, at + marker.size());
      return read;
    }
    pollfd fd{caller_.get(), POLLIN, 0};
    int ready = ::poll(&fd, 1, msUntil(deadline));
    char buffer[4096];
    ssize_t got = ready > 0 ? ::read(caller_.get(), buffer, sizeof buffer) : 0;
    // A timeout leaves `got` at 0 just as the end of the stream does, and both fail the test; only
    // an interrupted poll() or read() is tried again.
    if (got <= 0 && !(got < 0 && errno == EINTR) && !(ready < 0 && errno == EINTR)) {
      ADD_FAILURE() << "the door did not send '" << marker << "'; it sent: " << unread_;
      return std::exchange(unread_, {});
    }
    if (got > 0) unread_.append(buffer, static_cast<std::size_t>(got));
  }
}

int DoorAsAccount::waitExit(std::chrono::milliseconds timeout) {
  // A child can be waited for only once, so the status is kept and later calls answer from it.
  if (!status_) {
    pollfd fd{pidfd_.get(), POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
      ADD_FAILURE() << "the door did not exit";
      return -1;
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    status_ = status;
  }
  if (!WIFEXITED(*status_)) {
    ADD_FAILURE() << "the door died of signal " << WTERMSIG(*status_);
    return -1;
  }
  return WEXITSTATUS(*status_);
}

}  // namespace yarnspin::testing
