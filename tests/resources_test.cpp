// Waiting costs nothing and redraws do not pile up: the door's loop moves
// from screen to screen without recursion and without growing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/door_harness.h"

namespace yarnspin::testing {
namespace {

// CPU time (user + system) used by `pid`, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) {
      stime = std::stol(field);
      break;
    }
  }
  return utime + stime;
}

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

TEST(Resources, WaitingForAKeyCostsNoCpu) {
  Board board;
  DoorRun door(board);
  door.readUntil("Enter Choice\n\r");
  long before = cpuTicks(door.pid());
  std::this_thread::sleep_for(1500ms);
  long used = cpuTicks(door.pid()) - before;
  // A busy wait would use about 150 ticks here.
  EXPECT_LE(used, 3) << "ticks of CPU while waiting at the menu";
  RecordProperty("cpu_ticks_waiting", static_cast<int>(used));
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
}

TEST(Resources, ThousandsOfRedrawsCostNoStackOrMemory) {
  Board board;
  // Under AddressSanitizer freed memory is held back for a while; without
  // that quarantine the door's memory is what it really uses.
  DoorRun door(board, {.environment = {{"ASAN_OPTIONS", "quarantine_size_mb=0"}}});
  door.readUntil("Enter Choice\n\r");
  redraw(door, 2000);
  long stackBefore = statusKb(door.pid(), "VmStk");
  long residentBefore = statusKb(door.pid(), "VmRSS");
  redraw(door, 20000);
  long stackAfter = statusKb(door.pid(), "VmStk");
  long residentAfter = statusKb(door.pid(), "VmRSS");
  EXPECT_LE(stackAfter - stackBefore, 8) << "kB of stack grown over 20000 redraws";
  RecordProperty("stack_growth_kb", static_cast<int>(stackAfter - stackBefore));
  RecordProperty("resident_growth_kb", static_cast<int>(residentAfter - residentBefore));
  EXPECT_LE(residentAfter - residentBefore, 512) << "kB of memory grown over 20000 redraws";
  door.send("d");
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace
}  // namespace yarnspin::testing
