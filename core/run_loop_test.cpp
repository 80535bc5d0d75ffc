// SPDX-License-Identifier: MIT
// The run loop on files in memory and fakes of the host: what the console
// is told of each error of a run, in host mode and in the classic start-up.
#include "core/run_loop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_host.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using Call = test_support::MemoryFileSystem::Call;

class RunLoopTest : public ::testing::Test {
 protected:
  RunLoopTest() {
    files.write("reginfo.txt", "secret\r\n");
    // Readable by the door alone, as it should be: no warning in the reports.
    files.open("reginfo.txt", OpenMode::Read).orThrow()->setPermissions(0600).orThrow();
    files.write("story.ttl", "Test Story\r\n");
    files.write("story.dat", "\"Bo\",\"first\"\r\n");
    files.write("sysfil.loc", ".\r\n");
    std::string doorSys;
    for (const char* line : {"COM1:", "2400", "", "3", "", "", "", "", "", "Ann Lee"})
      doorSys += std::string(line) + "\r\n";
    files.write("door.sys", doorSys);
    files.write("DOOR32.SYS",
                "2\r\n5\r\n38400\r\nBBS\r\n7\r\nAnn Lee\r\nann\r\n10\r\n42\r\n1\r\n3\r\n");
  }

  // Runs the door on the keys `typed`, as a host starts it or the classic
  // way, after a set-up of the process that failed with `setUp`, if
  // any; what its console showed.
  std::string run(bool hostMode, std::string_view typed, int& status, Result<void> setUp = {}) {
    test_support::RecordingConsole console;
    Door door{Host{files, console, breaks, commands, clock, lines, ComDevices{"/dev/ttyS0", ""}}};
    if (hostMode) {
      door.hostStart = parseCommandLine(std::vector<std::string>{"DOOR32.SYS"}).value();
    }
    door.setUp = std::move(setUp);
    wire = {};
    wire.type(typed);
    status = runDoor(door);
    return console.shown;
  }

  test_support::MemoryFileSystem files;
  test_support::Wire wire;
  test_support::FakeLineOpener lines{wire};
  test_support::ManualBreak breaks;
  test_support::RecordingCommands commands;
  test_support::VirtualClock clock;
};

const std::string kStoryRefused =
    "story.dat: /mem/story.dat: Permission denied (Permission denied)";

// In host mode every error goes to the log with the screen it arose in: the
// first, which the trap turns into the main menu, and the one that ends the
// run, each once. The classic console says nothing of the first until the
// run ends.
TEST_F(RunLoopTest, HostModeLogsEveryErrorWithItsScreen) {
  struct Case {
    const char* name;
    bool hostMode;
    std::string typed;
    int failingOpens;  // of story.dat, the first ones
    std::string shown;
  };
  const Case cases[] = {
      {"HostReader", true, "AD", 1, kStoryRefused + " in story reader\r\n"},
      {"HostEntry", true, "BD", 1, kStoryRefused + " in line entry\r\n"},
      {"HostSecondErrorEndsTheRun", true, "AB", 2,
       kStoryRefused + " in story reader\r\n\r\n" + kStoryRefused + " in line entry\r\n"},
      {"ClassicReader", false, "AD", 1, ""},
      {"ClassicSecondErrorEndsTheRun", false, "AB", 2,
       kStoryRefused + "\r\n\r\nPermission denied in line entry\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int fault = 0; fault < c.failingOpens; ++fault) {
      files.inject({Call::Open, 1, EACCES, 0, "story.dat"});
    }
    int status = -1;
    EXPECT_EQ(run(c.hostMode, c.typed, status), c.shown);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(wire.typed.empty());
    files.clearFaults();
  }
}

// Core dumps that could not be turned off, or no null device for the
// commands: the start fails before any file is read or any line opened, in
// host mode with one log line and status 1, in the classic start-up with the
// fatal report of a start that failed.
TEST_F(RunLoopTest, AProcessThatCouldNotBeMadeReadyFailsItsStart) {
  const RunError coreDumps(ErrorCode::PermissionDenied, {"core dumps", "setrlimit(RLIMIT_CORE)",
                                                         "Operation not permitted", EPERM});
  const RunError noNullDevice(ErrorCode::DeviceUnavailable,
                              {"/dev/null", {}, "No such file or directory", ENOENT});
  struct Case {
    const char* name;
    bool hostMode;
    RunError failure;
    std::string shown;
    int status;
  };
  const Case cases[] = {
      {"HostCoreDumps", true, coreDumps, coreDumps.account() + "\r\n", 1},
      {"HostNullDevice", true, noNullDevice, noNullDevice.account() + "\r\n", 1},
      {"ClassicCoreDumps", false, coreDumps,
       coreDumps.account() + "\r\n\r\nBad file name or number in main menu\r\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int opensBefore = files.calls(Call::Open);
    int status = -1;
    EXPECT_EQ(run(c.hostMode, "D", status, c.failure), c.shown);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(files.calls(Call::Open), opensBefore);
    EXPECT_TRUE(lines.opened.empty());
    EXPECT_EQ(wire.sent, "");
  }
}

// A door.sys that runs out of lines is counted again for the report; a
// huge one (here a megabyte of bytes 0 after eight lines) is counted
// block by block, and the host's break ends the count at the next block.
TEST_F(RunLoopTest, TheHostsBreakEndsTheCountOfAHugeDropFilesLines) {
  std::string doorSys;
  for (int i = 0; i < 8; ++i) doorSys += "COM1:\r\n";
  files.write("door.sys", doorSys + std::string(1 << 20, '\0'));
  // The channel's reads of door.sys are a few blocks of 64 KiB; the count's
  // are of 4 KiB, 256 of them: the break comes in the midst of the count.
  const int readsBefore = files.calls(Call::Read);
  files.before(Call::Read, 40, [&] { breaks.breaks = 1; });
  int status = -1;
  EXPECT_EQ(run(false, "", status), "*Break*");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(files.calls(Call::Read) - readsBefore, 40) << "the count went on past the break";
}

}  // namespace
}  // namespace yarnspin
