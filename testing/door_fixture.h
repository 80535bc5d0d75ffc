// SPDX-License-Identifier: MIT
#pragma once

// For unit tests of the channels and screens: the door's channel table on
// files in memory and a caller's line in memory.

#include <gtest/gtest.h>

#include <string>

#include "base/run_error.h"
#include "channels/channel_table.h"
#include "testing/fake_host.h"
#include "testing/memory_file_system.h"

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
