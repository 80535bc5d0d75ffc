// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <string_view>

#include "base/run_error.h"

namespace yarnspin {

// What the door was doing when the operating system refused.
enum class IoStep {
  OpenForReading,  // a file that must exist
  OpenForWriting,  // a file that is created when missing
  Read,
  Write,
  Close,
  Lock,
  Device,        // a serial or other character device
  Connect,       // a network connection: making its socket and connecting it
  StartProgram,  // starting the command interpreter
};

// What an error about the file at the full path `fullPath` reports: its last
// part as the label, the path as the subject.
ErrorDetail fileDetail(std::string_view fullPath);

// The one place where errno values become the door's errors. The error keeps
// `about`, with the system's text for `err` (strerror) as its reason unless
// `about` has one.
RunError errorFromErrno(int err, IoStep step, ErrorDetail about);

// A lock of the file at `fullPath` that another holder kept through a whole
// wait of `limit`: "Permission denied", as for a file locked elsewhere, with
// the wait as its reason ("the lock was busy for 30 s").
RunError lockBusyError(std::string_view fullPath, std::chrono::milliseconds limit);

}  // namespace yarnspin
