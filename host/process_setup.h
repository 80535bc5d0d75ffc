// SPDX-License-Identifier: MIT
#pragma once

#include <sys/resource.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "host/unique_fd.h"

namespace yarnspin {

// Sets the door's limit of the size of a core dump, as setrlimit does: 0, or
// -1 with errno set.
using SetCoreLimit = std::function<int(const rlimit& limit)>;

// setrlimit(RLIMIT_CORE) of the door's own process.
int setCoreLimitOfProcess(const rlimit& limit);

// Turns core dumps off for the door's process, soft and hard limit, through
// `setCoreLimit`: a core would hold the sysop password. Returns the failure,
// with the system's reason; a door that cannot turn them off must not run.
Result<void> turnCoreDumpsOff(const SetCoreLimit& setCoreLimit = setCoreLimitOfProcess);

// Opens the null device at `path` for reading and writing, close-on-exec:
// in host mode a command's input, and its output while the log is the system
// log. Returns the failure ("Device unavailable" for a missing device), with
// the system's reason; without it a command would take the caller's line.
Result<UniqueFd> openNullDevice(const std::string& path = "/dev/null");

}  // namespace yarnspin
