// SPDX-License-Identifier: MIT
#include "tools/screenshots/door_session.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "tools/door_child.h"
#include "tools/local_terminal.h"

namespace yarnspin::screenshots {
namespace {

using Clock = std::chrono::steady_clock;

// Runs one door process on a pty and plays its caller. Bytes read from the master go both to the
// emulated screen and to unread_, where waitFor looks for its marker, so the screen advances only
// while waitFor runs. The console descriptor is read back just for error messages. waitForExit
// reaps the child and sets ended_, which keeps the destructor from signalling a pid that is no
// longer the door's.
int millisecondsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  // poll takes a negative timeout as no limit, so a deadline that has passed gives 0, which checks
  // once without waiting.
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

DoorSession::DoorSession(const std::string& doorPath, const std::string& boardDir) {
  local::CallerPty pty = local::openCallerPty();
  master_ = std::move(pty.master);
  slave_ = std::move(pty.slave);  // held, so the door's opening and closing is no hang-up
  console_ = local::consoleCapture();
  // The door's own interpreter makes the sysop's copies, whatever this
  // environment names.
  ::unsetenv("COMSPEC");
  door_ = local::startDoor(doorPath, pty.slavePath, console_.get(), boardDir);
}

DoorSession::~DoorSession() {
  if (door_ > 0 && !ended_) {
    ::kill(door_, SIGKILL);
    ::waitpid(door_, nullptr, 0);
  }
}

void DoorSession::type(std::string_view keys) {
  if (!local::writeAll(master_.get(), keys)) {
    throw std::runtime_error(failure("cannot type to the door"));
  }
}

void DoorSession::waitFor(std::string_view marker, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // One read can bring more than one marker, so the buffer is searched before polling. With
    // "x\n\rEnter" received, waiting for "x\n\r" leaves "Enter" for the next call, though screen_
    // has already been fed all of it.
    if (std::size_t at = unread_.find(marker); at != std::string::npos) {
      unread_.erase(0, at + marker.size());
      return;
    }
    pollfd ready = {master_.get(), POLLIN, 0};
    int n = ::poll(&ready, 1, millisecondsLeft(deadline));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw std::runtime_error(failure("\"" + printable(marker) + "\" did not come"));
    }
    char bytes[4096];
    ssize_t got = ::read(master_.get(), bytes, sizeof bytes);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      throw std::runtime_error(
          failure("the door closed its line before \"" + printable(marker) + "\""));
    }
    std::string_view received(bytes, static_cast<std::size_t>(got));
    screen_.feed(received);
    unread_.append(received);
  }
}

int DoorSession::waitForExit(std::chrono::milliseconds timeout) {
  // A pidfd becomes readable when its process ends, which lets poll put a time limit on the wait;
  // the child still has to be reaped with waitpid for its status.
  UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, door_, 0)));
  if (!exited) throw std::system_error(errno, std::generic_category(), "pidfd_open");
  pollfd ready = {exited.get(), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) {
    throw std::runtime_error(failure("the door did not exit"));
  }
  int status = 0;
  ::waitpid(door_, &status, 0);
  ended_ = true;
  if (!WIFEXITED(status)) {
    throw std::runtime_error(
        failure("the door was killed by signal " + std::to_string(WTERMSIG(status))));
  }
  return WEXITSTATUS(status);
}

std::string DoorSession::failure(std::string_view what) {
  std::string console;
  // Rewinds first, so that the text is read from its beginning; if seeking fails, the message
  // carries an empty console part.
  if (::lseek(console_.get(), 0, SEEK_SET) == 0) {
    char bytes[4096];
    ssize_t n;
    while ((n = ::read(console_.get(), bytes, sizeof bytes)) > 0) {
      console.append(bytes, static_cast<std::size_t>(n));
    }
  }
  return std::string(what) + "; since the last marker came: \"" + printable(unread_) +
         "\"; the door's console: \"" + printable(console) + "\"";
}

}  // namespace yarnspin::screenshots
