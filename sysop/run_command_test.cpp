// SPDX-License-Identifier: MIT
#include "sysop/run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/run_error.h"
#include "testing/fake_host.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

// The line's events and the commands, in the order they happened.
class RunCommandTest : public ::testing::Test {
 protected:
  // The effect writes to the same list as the fake line, so one comparison checks the order of
  // suspend, run and resume. Returning nullopt reports success.
  RunCommandTest() {
    commands_.effect = [this](std::string_view command) -> Failure {
      wire_.events.push_back("run " + std::string(command));
      return std::nullopt;
    };
  }
  void openLine() { channels_.open(1, "COM1:2400,N,8", ChannelMode::Serial); }
  const std::vector<std::string>& log() const { return wire_.events; }

  test_support::MemoryFileSystem files_;
  test_support::Wire wire_;
  test_support::FakeLineOpener lines_{wire_};
  test_support::ManualBreak breaks_;
  test_support::RecordingCommands commands_;
  // Declared after the files, line opener and breaks it is built from, so it is destroyed before
  // them.
  ChannelTable channels_{files_, lines_, ComDevices{}, breaks_};
};

TEST_F(RunCommandTest, TheLineStaysSuspendedAroundTheCommand) {
  openLine();
  {
    // The inner scope ends the suspension, so "resume" is logged before the comparison below.
    SuspendedLine suspended(channels_.callerLine());
    runCommandOnSuspendedLine("copy story.tmp story.dat", commands_);
  }
  EXPECT_EQ(log(), (std::vector<std::string>{"suspend", "run copy story.tmp story.dat", "resume"}));
}

TEST_F(RunCommandTest, RunsWithoutACallerLine) {
  {
    // No line was opened here, so the suspension must add no event and the command must still run.
    SuspendedLine suspended(channels_.callerLine());
    runCommandOnSuspendedLine("copy story.vir story.dat", commands_);
  }
  EXPECT_EQ(log(), (std::vector<std::string>{"run copy story.vir story.dat"}));
}

TEST_F(RunCommandTest, RefusesACommandOver124BytesWithoutRunningIt) {
  // Tests both sides of the limit: 124 bytes run, and one more raises the error.
  std::string longest(kCommandLimit, 'x');
  runCommandOnSuspendedLine(longest, commands_);
  EXPECT_EQ(log(), (std::vector<std::string>{"run " + longest}));
  // Drops the first run's event, so the empty log at the end speaks for the refused command alone.
  wire_.events.clear();
  try {
    runCommandOnSuspendedLine(longest + "x", commands_);
    ADD_FAILURE() << "a 125-byte command ran";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), ErrorCode::IllegalFunctionCall);
  }
  EXPECT_TRUE(log().empty());
}

TEST_F(RunCommandTest, ResumesTheLineWhenTheInterpreterCannotStart) {
  openLine();
  try {
    // Replaces the fixture's effect, so no "run" event is logged. The throw unwinds through
    // `suspended`, which resumes the line before the handler is entered.
    commands_.effect = [](std::string_view) -> Failure { throw RunError(ErrorCode::OutOfMemory); };
    SuspendedLine suspended(channels_.callerLine());
    runCommandOnSuspendedLine("copy a b", commands_);
    ADD_FAILURE() << "no error raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), ErrorCode::OutOfMemory);
  }
  EXPECT_EQ(log(), (std::vector<std::string>{"suspend", "resume"}));
}

}  // namespace
}  // namespace yarnspin
