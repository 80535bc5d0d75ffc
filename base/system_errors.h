// SPDX-License-Identifier: MIT
#pragma once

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

// The refusal of a file that is not a regular file: "Path/File access
// error", the reason naming what it is (`what`: "a FIFO", "a character
// device").
RunError notRegularFile(std::string_view what, ErrorDetail about);

// The one place where errno values become the door's errors. The error keeps
// `about`, with the system's text for `err` (strerror) as its reason unless
// `about` has one.
RunError errorFromErrno(int err, IoStep step, ErrorDetail about);

}  // namespace yarnspin
