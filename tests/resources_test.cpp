// SPDX-License-Identifier: MIT
// Redraws do not pile up: the door's loop moves from screen to screen
// without recursion and without growing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

// A "VmXxx:  123 kB" value of /proc/pid/status, in kB.
long statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  ADD_FAILURE() << key << " not in status";
  return 0;
}

// The anonymous memory of `pid` in kB (smaps_rollup): its heaps, its stacks
// and what else it allocated, without the pages of its program and libraries,
// which the kernel drops and reads in again as it likes.
long anonymousKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Anonymous:", 0) == 0) return std::stol(line.substr(10));
  }
  ADD_FAILURE() << "Anonymous not in smaps_rollup";
  return 0;
}

// Under a sanitizer the allocator and much of the memory are the sanitizer's
// own, grown by its bookkeeping as the threads meet; the door's memory is
// then measured by the normal build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Presses an unknown key `count` times and waits for every redraw.
void redraw(DoorRun& door, int count) {
  const std::string marker = "Enter Choice\n\r";
  int seen = 0;
  while (seen < count) {
    int batch = std::min(200, count - seen);
    door.send(std::string(static_cast<std::size_t>(batch), 'x'));
    for (int i = 0; i < batch; ++i) door.readUntil(marker, 10s);
    seen += batch;
  }
}

TEST(Resources, ThousandsOfRedrawsCostNoStackOrMemory) {
  Board board;
  DoorRun door(board);
  door.readUntil("Enter Choice\n\r");
  redraw(door, 2000);
  long stackBefore = statusKb(door.pid(), "VmStk");
  long memoryBefore = anonymousKb(door.pid());
  redraw(door, 20000);
  long stackAfter = statusKb(door.pid(), "VmStk");
  long memoryAfter = anonymousKb(door.pid());
  EXPECT_LE(stackAfter - stackBefore, 8) << "kB of stack grown over 20000 redraws";
  RecordProperty("stack_growth_kb", static_cast<int>(stackAfter - stackBefore));
  if (!kSanitized) {
    RecordProperty("memory_growth_kb", static_cast<int>(memoryAfter - memoryBefore));
    EXPECT_LE(memoryAfter - memoryBefore, 64) << "kB of memory grown over 20000 redraws";
  }
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
