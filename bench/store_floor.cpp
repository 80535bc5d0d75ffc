// SPDX-License-Identifier: MIT
// The floor of a stored line: one process per node that echoes what the
// caller types and, at each Enter, appends the line as its one record to the
// story with one write under the file's exclusive lock, makes it durable
// (fdatasync) and lets the lock go, then sends the line entry's screen.
// Nothing else: no queues, no second thread, no look at the story's end.
//
//   store_floor STORY DEVICE
//
// It opens STORY and DEVICE, writes the ready line and stores until it has
// echoed an asterisk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "bench/floor_line.h"
#include "bench/story_format.h"

namespace {

// The whole file's lock of the open file description, waiting for it.
void lockStory(int fd, short type) {
  struct flock request = {};
  request.l_type = type;
  request.l_whence = SEEK_SET;
  while (::fcntl(fd, type == F_UNLCK ? F_OFD_SETLK : F_OFD_SETLKW, &request) != 0) {
    if (errno != EINTR) yarnspin::bench::floorFail("fcntl");
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace yarnspin::bench;
  if (argc != 3) {
    std::fputs("usage: store_floor STORY DEVICE\n", stderr);
    return 2;
  }
  int story = ::open(argv[1], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (story < 0) floorFail(argv[1]);
  int line = openFloorLine(argv[2]);
  writeWhole(line, kFloorReady);
  std::string typed;
  std::string record;
  for (;;) {
    unsigned char key = readKey(line);
    if (key != '\r') {
      writeWhole(line, std::string_view(reinterpret_cast<const char*>(&key), 1));
      if (key == '*') return 0;
      typed.push_back(static_cast<char>(key));
      continue;
    }
    record.clear();
    appendRecord(record, {"Bench Caller", typed});
    typed.clear();
    lockStory(story, F_WRLCK);
    writeWhole(story, record);
    if (::fdatasync(story) != 0) floorFail("fdatasync");
    lockStory(story, F_UNLCK);
    writeWhole(line, "\r" + kLineScreen);
  }
}
