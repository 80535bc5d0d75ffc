// SPDX-License-Identifier: MIT
// The built door started for one caller, with a caller's terminal that shows
// everything the door sends: what the screenshots and their tests play.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>

#include "host/unique_fd.h"
#include "testing/printable.h"
#include "tools/screenshots/terminal_screen.h"

namespace yarnspin::screenshots {

using namespace std::chrono_literals;

class DoorSession {
 public:
  // Starts the door at `doorPath` in the board directory `boardDir` (which
  // must hold the start-up files and a door.sys for COM1 or COM2), with both
  // ports on a new pty and COMSPEC unset. Throws std::system_error when it
  // cannot be started.
  DoorSession(const std::string& doorPath, const std::string& boardDir);
  DoorSession(const DoorSession&) = delete;
  DoorSession& operator=(const DoorSession&) = delete;
  ~DoorSession();  // kills the door if it still runs

  // Sends keys as the caller's terminal does.
  void type(std::string_view keys);

  // Shows on the screen everything that the door sends until `marker` has
  // come, counting from the end of the previous marker. Throws
  // std::runtime_error, with what came and the door's console output, when
  // it does not come within `timeout` or the door closes the line first.
  void waitFor(std::string_view marker, std::chrono::milliseconds timeout = 10s);

  const TerminalScreen& screen() const { return screen_; }

  // Waits for the door to exit and returns its exit status. Throws
  // std::runtime_error when it is still running after `timeout` or was
  // killed by a signal.
  int waitForExit(std::chrono::milliseconds timeout = 10s);

 private:
  std::string failure(std::string_view what);

  TerminalScreen screen_;
  UniqueFd master_;
  UniqueFd slave_;
  UniqueFd console_;
  pid_t door_ = -1;
  bool ended_ = false;
  std::string unread_;  // received since the last marker
};

}  // namespace yarnspin::screenshots
