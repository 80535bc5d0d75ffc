// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <string>

#include "host/unique_fd.h"

namespace yarnspin::local {

// A new pseudo-terminal pair whose slave stands in for the door's serial port.
// Both ends are close-on-exec. The slave is kept open here for the whole run,
// so the master never reads a hang-up while the door is between opening and
// closing its line, and every byte the door wrote stays readable after it ends.
struct CallerPty {
  UniqueFd master;  // non-blocking
  UniqueFd slave;   // in raw mode, so nothing typed early is echoed back
  std::string slavePath;
};

// Opens a CallerPty. Throws std::system_error when the system has no pty to give.
CallerPty openCallerPty();

// The door to run: $YARNSPIN_DOOR when set, else the "yarnspin" that sits
// beside this program's own executable.
std::string doorExecutable();

// Starts the door at `doorPath` in `directory` (empty: the current directory),
// in a session of its own, with standard input from /dev/null, standard output
// and error to `consoleFd`, and YARNSPIN_COM1 and YARNSPIN_COM2 both naming
// `linePath`. Returns its process id. Throws std::system_error when it cannot
// be started.
pid_t startDoor(const std::string& doorPath, const std::string& linePath, int consoleFd,
                const std::string& directory = {});

// An unnamed temporary file for the door's console output, readable and
// writable, close-on-exec. Throws std::system_error when none can be made.
UniqueFd consoleCapture();

}  // namespace yarnspin::local
