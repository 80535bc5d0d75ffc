// SPDX-License-Identifier: MIT
// The floor of the story reader and the deletion pass: the door's own bytes
// for each page or screen, built from story.dat and sent with one write call,
// then one key read per pause. Nothing else: no queues, no second thread.
//
//   page_writer read DEVICE STORY            the reader's pages
//   page_writer host-read DEVICE STORY       the same as host mode clears its screens
//   page_writer delete DEVICE STORY SCRATCH  the deletion pass; kept lines to SCRATCH
//
// DEVICE is a device path or an inherited socket, "fd:N". It opens DEVICE, writes the ready line,
// waits for one start key and then sends. The deletion pass deletes a line on Y or y, ends with the
// final question and echoes its answer.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "bench/floor_line.h"
#include "bench/story_format.h"

namespace yarnspin::bench {
namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
constexpr std::size_t kScratchBlock = 64 * 1024;

// Reads a story file a block at a time and hands over each whole record.
template <typename OnRecord>
void forEachRecord(const char* path, OnRecord onRecord) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) floorFail(path);
  std::string buffer;
  std::size_t filled = 0;
  for (;;) {
    if (buffer.size() < filled + kReadBlock) buffer.resize(filled + kReadBlock);
    ssize_t n = ::read(fd, buffer.data() + filled, kReadBlock);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) floorFail("read story");
    filled += static_cast<std::size_t>(n);
    std::string_view whole(buffer.data(), filled);
    RecordScanner scanner(whole);
    while (std::optional<Record> record = scanner.next()) onRecord(*record);
    if (scanner.malformed()) floorFail("story record of another shape");
    std::size_t used = scanner.consumed(whole);
    std::memmove(buffer.data(), buffer.data() + used, filled - used);
    filled -= used;
    if (n == 0) break;
  }
  if (filled != 0) floorFail("story ends inside a record");
  ::close(fd);
}

int readPages(int line, const char* story, std::string_view clear) {
  ReaderPages pages(clear);
  forEachRecord(story, [&](const Record& record) {
    if (std::optional<std::string_view> page = pages.addLine(record.text)) {
      writeWhole(line, *page);
      readKey(line);
    }
  });
  if (std::optional<std::string_view> page = pages.finish()) {
    writeWhole(line, *page);
    readKey(line);
  }
  return 0;
}

int deletionPass(int line, const char* story, const char* scratchPath) {
  int scratch = ::open(scratchPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (scratch < 0) floorFail(scratchPath);
  std::string kept;
  std::string screen;
  bool deleted = false;
  forEachRecord(story, [&](const Record& record) {
    screen.clear();
    appendDeletionScreen(screen, record, deleted);
    writeWhole(line, screen);
    unsigned char key = readKey(line);
    deleted = key == 'Y' || key == 'y';
    if (deleted) return;
    appendRecord(kept, record);
    if (kept.size() >= kScratchBlock) {
      writeWhole(scratch, kept);
      kept.clear();
    }
  });
  writeWhole(scratch, kept);
  if (::close(scratch) != 0) floorFail("close scratch");
  screen.assign(deleted ? kDeletingLine : "");
  screen += kSatisfied;
  writeWhole(line, screen);
  unsigned char answer = readKey(line);
  screen.assign(1, static_cast<char>(answer));
  screen += "\n\r";
  writeWhole(line, screen);
  return 0;
}

}  // namespace
}  // namespace yarnspin::bench

int main(int argc, char** argv) {
  using namespace yarnspin::bench;
  std::string_view mode = argc > 1 ? argv[1] : "";
  const bool reading = mode == "read" || mode == "host-read";
  if (!((reading && argc == 4) || (mode == "delete" && argc == 5))) {
    std::fputs("usage: page_writer read|host-read DEVICE STORY | delete DEVICE STORY SCRATCH\n",
               stderr);
    return 2;
  }
  int line = openFloorLine(argv[2]);
  writeWhole(line, kFloorReady);
  readKey(line);
  if (!reading) return deletionPass(line, argv[3], argv[4]);
  return readPages(line, argv[3], mode == "read" ? kClearScreen : kHostClearScreen);
}
