// SPDX-License-Identifier: MIT
#include "tools/door_child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

// Sets up and launches the door as a child process whose serial line is a pseudo-terminal. The
// pty's slave path goes into the child's environment, so the door opens the line itself by name
// and inherits no descriptor for it. The console descriptor becomes the child's standard output
// and error. Failed system calls that stop the work become std::system_error through one helper.
extern char** environ;

namespace yarnspin::local {
namespace {

// Takes the error number as an argument because ptsname_r and posix_spawn return theirs instead of
// setting errno.
[[noreturn]] void fail(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// The environment the door is started with: ours, with both serial ports
// leading to the caller's pty.
std::vector<std::string> doorEnvironment(const std::string& linePath) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    // Inherited settings are dropped, since with duplicate names getenv commonly finds the first.
    // The "=" keeps the match exact: YARNSPIN_COM10=x would stay.
    if (text.starts_with("YARNSPIN_COM1=") || text.starts_with("YARNSPIN_COM2=")) continue;
    entries.emplace_back(text);
  }
  entries.push_back("YARNSPIN_COM1=" + linePath);
  entries.push_back("YARNSPIN_COM2=" + linePath);
  return entries;
}

// Owns a posix_spawn attribute set and file actions for one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attributes_);
    posix_spawn_file_actions_init(&actions_);
  }
  // The destructor destroys both objects, so a copy would destroy them twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attributes_);
  }

  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

CallerPty openCallerPty() {
  CallerPty pty;
  // O_NONBLOCK covers the master only; the slave is opened separately below and blocks.
  pty.master.reset(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  if (!pty.master) fail(errno, "cannot open a pseudo-terminal");
  if (grantpt(pty.master.get()) != 0 || unlockpt(pty.master.get()) != 0) {
    fail(errno, "cannot unlock the pseudo-terminal");
  }
  char name[128];
  if (int error = ptsname_r(pty.master.get(), name, sizeof name); error != 0) {
    fail(error, "cannot name the pseudo-terminal");
  }
  pty.slavePath = name;
  pty.slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pty.slave) fail(errno, "cannot open " + pty.slavePath);
  termios modes{};
  if (tcgetattr(pty.slave.get(), &modes) == 0) {
    // This edits only the local struct; tcsetattr applies it. The modes belong to the terminal,
    // not the descriptor, so they also hold when the door opens the slave by path.
    cfmakeraw(&modes);
    tcsetattr(pty.slave.get(), TCSANOW, &modes);
  }
  return pty;
}

std::string doorExecutable() {
  // An empty variable counts as unset.
  if (const char* chosen = std::getenv("YARNSPIN_DOOR"); chosen && *chosen) return chosen;
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "yarnspin";
  return (self.parent_path() / "yarnspin").string();
}

pid_t startDoor(const std::string& doorPath, const std::string& linePath, int consoleFd,
                const std::string& directory) {
  SpawnSetup setup;
  // Our own signal handlers and the ignored SIGPIPE are not the door's.
  sigset_t defaults;
  // Ignored signals and the blocked mask survive exec, so both are reset explicitly.
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD, SIGPIPE}) sigaddset(&defaults, signal);
  sigset_t noneBlocked;
  sigemptyset(&noneBlocked);
  posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  posix_spawnattr_setsigmask(&setup.attributes_, &noneBlocked);
  // A session of its own: the user's terminal, in raw mode, is not the door's,
  // and a hang-up of it reaches the door only as we pass it on.
  posix_spawnattr_setflags(&setup.attributes_,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawn_file_actions_addopen(&setup.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // dup2 leaves the copies without close-on-exec. Both share one file offset with consoleFd, so
  // output and errors follow each other instead of overwriting.
  posix_spawn_file_actions_adddup2(&setup.actions_, consoleFd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions_, consoleFd, STDERR_FILENO);
  // The child changes directory before exec, so a relative doorPath is resolved from `directory`.
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions_, directory.c_str());

  std::vector<std::string> environment = doorEnvironment(linePath);
  std::vector<char*> envp;
  // The pointers lead into `environment`, which must stay unchanged until posix_spawn returns.
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = doorPath;
  char* argv[] = {program.data(), nullptr};

  pid_t pid = 0;
  int error =
      posix_spawn(&pid, doorPath.c_str(), &setup.actions_, &setup.attributes_, argv, envp.data());
  if (error != 0) fail(error, "cannot start the door " + doorPath);
  return pid;
}

UniqueFd consoleCapture() {
  const char* directory = std::getenv("TMPDIR");
  std::string pattern =
      std::string(directory && *directory ? directory : "/tmp") + "/yarnspin-local-XXXXXX";
  // mkostemp writes the chosen name into `pattern`, which the unlink then uses.
  UniqueFd file(mkostemp(pattern.data(), O_CLOEXEC));
  if (!file) fail(errno, "cannot make a temporary file in " + pattern);
  ::unlink(pattern.c_str());
  // The unlinked file lasts until its last descriptor closes, the door's included.
  return file;
}

}  // namespace yarnspin::local
