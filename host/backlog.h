// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace yarnspin {

// Bytes the door means for a nonblocking descriptor that has not taken them
// all yet. Encoders append to `bytes()`; `writeSome` hands on what the
// descriptor takes now.
class Backlog {
 public:
  // The bytes still to go, and the ones gone before them: append only.
  std::string& bytes() noexcept { return bytes_; }
  bool pending() const noexcept { return sent_ < bytes_.size(); }
  std::size_t waiting() const noexcept { return bytes_.size() - sent_; }
  void clear() noexcept {
    bytes_.clear();
    sent_ = 0;
  }

  // Writes what the descriptor takes now: `write(data, size)` is one call
  // that returns as write(2) does. An interrupted call is made again; a full
  // descriptor ends the round with the rest kept. Returns false when a write
  // failed for good (the descriptor's other end is gone): the caller drops
  // the connection.
  template <typename Write>
  bool writeSome(Write write) noexcept {
    while (pending()) {
      ssize_t count = write(bytes_.data() + sent_, waiting());
      if (count > 0) {
        sent_ += static_cast<std::size_t>(count);
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return true;
      } else {
        return false;
      }
    }
    clear();
    return true;
  }

 private:
  std::string bytes_;
  std::size_t sent_ = 0;  // the first bytes, gone already
};

}  // namespace yarnspin
