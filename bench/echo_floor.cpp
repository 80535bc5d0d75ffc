// SPDX-License-Identifier: MIT
// The floor of the door's echo: one thread that reads what the caller typed
// and writes it straight back, one read and one write per key, on the same
// kind of line the door uses.
//
//   echo_floor DEVICE
//
// It opens DEVICE, writes the ready line and echoes until it has echoed an
// asterisk (which also ends the door's line entry).
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "bench/floor_line.h"

int main(int argc, char** argv) {
  using namespace yarnspin::bench;
  if (argc != 2) {
    std::fputs("usage: echo_floor DEVICE\n", stderr);
    return 2;
  }
  int line = openFloorLine(argv[1]);
  writeWhole(line, kFloorReady);
  char keys[256];
  for (;;) {
    ssize_t n = ::read(line, keys, sizeof keys);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) floorFail("read");
    auto count = static_cast<std::size_t>(n);
    writeWhole(line, std::string_view(keys, count));
    if (std::memchr(keys, '*', count)) return 0;
  }
}
