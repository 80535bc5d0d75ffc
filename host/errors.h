#pragma once

#include <string>
#include <string_view>

#include "channels/run_error.h"

namespace yarnspin {

// What the door was doing when the operating system refused.
enum class IoStep {
  OpenForReading,  // a file that must exist
  OpenForWriting,  // a file that is created when missing
  Read,
  Write,
  Close,
  Device,        // a serial or other character device
  StartProgram,  // starting the command interpreter
};

// `path` as a full path: a relative one is taken from the working directory.
std::string resolvedPath(std::string_view path);

// What an error about the file `path` reports: its last part as the label,
// its full path as the subject.
ErrorDetail fileDetail(std::string_view path);

// The one place where errno values become the door's errors. The error keeps
// `about` with the system's text for `err` (strerror) as its reason.
RunError errorFromErrno(int err, IoStep step, ErrorDetail about);

// As above, about the file or device `path` (see fileDetail).
RunError errorFromErrno(int err, IoStep step, std::string_view path);

// As above, about nothing in particular (a descriptor the door made for itself).
inline RunError errorFromErrno(int err, IoStep step) {
  return errorFromErrno(err, step, ErrorDetail{});
}

}  // namespace yarnspin
