// SPDX-License-Identifier: MIT
// The floor programs' side of the caller's line: the device opened by name in
// raw mode, as the door opens it, or an inherited socket ("fd:N"), with plain
// blocking reads and writes.
#pragma once

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace yarnspin::bench {

// The floor programs announce with this line that the device is open, so that
// the driver starts its clocks after their start-up.
inline constexpr std::string_view kFloorReady = "ready\r\n";

[[noreturn]] inline void floorFail(const char* what) {
  std::perror(what);
  std::exit(1);
}

inline int openFloorLine(const char* path) {
  // An inherited descriptor is used as the host handed it.
  if (std::strncmp(path, "fd:", 3) == 0) return std::atoi(path + 3);
  int fd = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) floorFail(path);
  termios tio{};
  if (tcgetattr(fd, &tio) != 0) floorFail("tcgetattr");
  cfmakeraw(&tio);
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &tio) != 0) floorFail("tcsetattr");
  return fd;
}

// One write call for the whole of `bytes`, repeated only for what a short
// write left (a pty with a full buffer).
inline void writeWhole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) floorFail("write");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// One byte from the line, waiting for it.
inline unsigned char readKey(int fd) {
  unsigned char key = 0;
  for (;;) {
    ssize_t n = ::read(fd, &key, 1);
    if (n == 1) return key;
    if (n < 0 && errno == EINTR) continue;
    floorFail("read");
  }
}

}  // namespace yarnspin::bench
