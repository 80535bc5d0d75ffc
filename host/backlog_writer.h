#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace yarnspin {

// Writes what a nonblocking descriptor takes now of `backlog`, whose first
// `sent` bytes have gone already: `write(data, size)` is one call that
// returns as write(2) does. An interrupted call is made again; a full
// descriptor ends the round with the rest kept. Once all has gone the
// backlog is emptied. Returns false when a write failed for good (the
// descriptor's other end is gone): the caller drops the connection.
template <typename Write>
bool writeBacklog(std::string& backlog, std::size_t& sent, Write write) noexcept {
  while (sent < backlog.size()) {
    ssize_t count = write(backlog.data() + sent, backlog.size() - sent);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return true;
    } else {
      return false;
    }
  }
  backlog.clear();
  sent = 0;
  return true;
}

}  // namespace yarnspin
