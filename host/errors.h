#pragma once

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

// The one place where errno values become the door's errors.
RunError errorFromErrno(int err, IoStep step);

}  // namespace yarnspin
