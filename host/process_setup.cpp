// SPDX-License-Identifier: MIT
#include "host/process_setup.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "base/system_errors.h"

namespace yarnspin {

// Lowers the core dump limit and opens the null device, each turning a failed system call's errno
// into the returned error; the limit's setter is passed in, so a caller can replace it.
int setCoreLimitOfProcess(const rlimit& limit) {
  return ::setrlimit(RLIMIT_CORE, &limit);
}

Result<void> turnCoreDumpsOff(const SetCoreLimit& setCoreLimit) {
  // With the hard limit at 0 too, an unprivileged process cannot raise the soft one again.
  const rlimit none = {0, 0};
  if (setCoreLimit(none) != 0) {
    return errorFromErrno(errno, IoStep::ProcessLimit,
                          {"core dumps", "setrlimit(RLIMIT_CORE)", {}});
  }
  return {};
}

Result<UniqueFd> openNullDevice(const std::string& path) {
  UniqueFd device;
  do {
    device.reset(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY));
  } while (!device && errno == EINTR);
  if (!device) return errorFromErrno(errno, IoStep::Device, {path, {}, {}});
  return Result<UniqueFd>(std::move(device));
}

}  // namespace yarnspin
