// SPDX-License-Identifier: MIT
#include "tools/local_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace yarnspin::local {

// Rewrites a door's form feeds for an ANSI terminal and writes whole buffers to descriptors that
// may be non-blocking; the two functions share no state.
std::string callerScreenBytes(std::string_view doorBytes, std::string_view topLine) {
  std::string shown;
  shown.reserve(doorBytes.size() + 8);
  for (char byte : doorBytes) {
    if (byte == kFormFeed) {
      shown.append("\x1b[2J\x1b[H").append(topLine);
    } else {
      shown.push_back(byte);
    }
  }
  return shown;
}

bool writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A full non-blocking descriptor waits in poll, without a time limit, instead of spinning; the
    // next write then succeeds or reports the error.
    if (n < 0 && errno == EAGAIN) {
      pollfd ready = {fd, POLLOUT, 0};
      if (::poll(&ready, 1, -1) < 0 && errno != EINTR) return false;
      continue;
    }
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace yarnspin::local
