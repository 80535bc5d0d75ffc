// SPDX-License-Identifier: MIT
#pragma once

// For unit tests of the channels and screens: the door's channel table on
// files in memory and a caller's line in memory.

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "channels/caller_line.h"
#include "channels/channel_table.h"
#include "testing/fake_host.h"
#include "testing/memory_file_system.h"
#include "testing/terminal_line.h"

namespace yarnspin::test_support {

class DoorFixture : public ::testing::Test {
 protected:
  ~DoorFixture() override { channels.closeAll(); }

  // Opens the caller's line on channel 1, as start-up does.
  void openLine() {
    channels.open(ChannelTable::kCallerLine, "COM1:2400,N,8", ChannelMode::Serial);
  }

  // Whether channel `n` is open: a screen's use of a closed one raises "Bad
  // file name or number".
  bool isOpen(ChannelNumber n) {
    try {
      channels.get(n);
      return true;
    } catch (const RunError& error) {
      if (error.code() != ErrorCode::BadFileNameOrNumber) throw;
      return false;
    }
  }

  MemoryFileSystem files;
  Wire wire;
  FakeLineOpener lines{wire};
  ManualBreak breaks;
  RecordingConsole console;
  RecordingCommands commands;
  ChannelTable channels{files, lines, ComDevices{}, breaks};
};

// A channel table like DoorFixture's with the caller's line on a terminal
// whose keys come at the times a test gives (typeAt), on a clock at 0 that
// moves only while the door waits, and with host mode's warnings on for a
// call that ends 70 s after its start: the one-minute warning comes 10 s in
// (kWarnedAt), while the door waits for a key.
struct WarnedDoor {
  static constexpr milliseconds kWarnedAt{10000};

  WarnedDoor() {
    channels.open(ChannelTable::kCallerLine, "COM1:2400,N,8", ChannelMode::Serial);
    channels.callerLine()->warnBeforeTheEnd(clock, clock.now(),
                                            clock.now() + kWarnedAt + std::chrono::minutes(1));
  }
  WarnedDoor(const WarnedDoor&) = delete;
  WarnedDoor& operator=(const WarnedDoor&) = delete;
  ~WarnedDoor() { channels.closeAll(); }

  static Instant at(milliseconds offset) { return Instant{} + offset; }
  void typeAt(milliseconds offset, std::string_view keys) {
    lines.opened->typeAt(at(offset), keys);
  }
  // What the door sent while it waited at kWarnedAt: the warning, if any.
  std::string sentAtTheWarning() const {
    std::string sent;
    for (const TerminalLine::Sent& send : lines.opened->sends()) {
      if (send.at == at(kWarnedAt)) sent += send.bytes;
    }
    return sent;
  }
  // The one-minute warning as it comes while the caller looks at `redraw`.
  static std::string oneMinuteWarning(std::string_view redraw) {
    return "\r\nYou have 1 minute left for this call.\r\n" + std::string(redraw);
  }

  VirtualClock clock;
  MemoryFileSystem files;
  TerminalLineOpener lines{clock, TerminalLine::Shows::Cp437, {.given = false}};
  ManualBreak breaks;
  RecordingConsole console;
  RecordingCommands commands;
  ChannelTable channels{files, lines, ComDevices{}, breaks};
};

// The error that `operation` raises; fails the test when it raises none.
template <typename Operation>
RunError errorOf(Operation&& operation) {
  try {
    operation();
  } catch (const RunError& error) {
    return error;
  }
  ADD_FAILURE() << "no error raised";
  return RunError(ErrorCode::IllegalFunctionCall);
}

}  // namespace yarnspin::test_support
