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
  LineTransfer,  // a read or write of the caller's line: every failure is a Device I/O error
  ProcessLimit,  // a limit of the door's own process, such as its core dumps' size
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

// True for a file system's answer that it cannot sync a directory at all
// (EINVAL, ENOTSUP, EOPNOTSUPP): no failure, and the names there are then as
// durable as that file system makes them. Every other failure of a directory
// sync is a failed store or commit.
bool isSyncNotSupported(int err);

// A lock of the file at `fullPath` that another holder kept through a whole
// wait of `limit`: "Permission denied", as for a file locked elsewhere, with
// the wait as its reason ("the lock was busy for 30 s").
RunError lockBusyError(std::string_view fullPath, std::chrono::milliseconds limit);

}  // namespace yarnspin
