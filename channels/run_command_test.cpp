/*
 * Checks the order in which a command and the caller's line are handled, by having both write to
 * one log. The fixture's channel table opens a recording line in place of a serial port, and the
 * runner logs the command instead of running it. Each test then compares the whole log, so a
 * missing, extra or misplaced step fails.
 */
#include "channels/run_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channels/run_error.h"

namespace yarnspin {
namespace {

// A caller line that only records being suspended and resumed.
class RecordingLine : public LineDevice {
 public:
  explicit RecordingLine(std::vector<std::string>& log) : log_(log) {}
  void send(std::string_view) override {}
  std::uint8_t receive() override { throw CallerGone{"nothing typed"}; }
  void shut() noexcept override {}
  void suspend() noexcept override { log_.push_back("suspend"); }
  void resume() noexcept override { log_.push_back("resume"); }

 private:
  std::vector<std::string>& log_;
};

class RunCommandTest : public ::testing::Test {
 protected:
  void openLine() { channels_.open(1, "COM1:2400,N,8", ChannelMode::Serial); }
  CommandRunner recorder() {
    return [this](std::string_view command) { log_.push_back("run " + std::string(command)); };
  }

  // Declared before `channels_` so that it is destroyed after it: the lines the table opens hold a
  // reference to this log.
  std::vector<std::string> log_;
  ChannelTable channels_{[this](int, const LineSettings&) -> std::unique_ptr<LineDevice> {
    return std::make_unique<RecordingLine>(log_);
  }};
};

TEST_F(RunCommandTest, SuspendsTheCallerLineAroundTheCommand) {
  openLine();
  runCommand(channels_, "copy story.tmp story.dat", recorder());
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend", "run copy story.tmp story.dat", "resume"}));
}

TEST_F(RunCommandTest, RunsWithoutACallerLine) {
  runCommand(channels_, "copy story.vir story.dat", recorder());
  EXPECT_EQ(log_, (std::vector<std::string>{"run copy story.vir story.dat"}));
}

// Tries both sides of the limit: 124 bytes run, 125 raise. The empty log at the end shows that the
// refusal comes before the line is even suspended.
TEST_F(RunCommandTest, RefusesACommandOver124BytesWithoutRunningIt) {
  openLine();
  std::string longest(kCommandLimit, 'x');
  runCommand(channels_, longest, recorder());
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend", "run " + longest, "resume"}));
  log_.clear();
  try {
    runCommand(channels_, longest + "x", recorder());
    ADD_FAILURE() << "a 125-byte command ran";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), ErrorCode::IllegalFunctionCall);
  }
  EXPECT_TRUE(log_.empty());
}

// The runner throws before it logs anything, so "resume" straight after "suspend" shows that the
// line is taken back while the error unwinds.
TEST_F(RunCommandTest, ResumesTheLineWhenTheInterpreterCannotStart) {
  openLine();
  try {
    runCommand(channels_, "copy a b",
               [](std::string_view) { throw RunError(ErrorCode::OutOfMemory); });
    ADD_FAILURE() << "no error raised";
  } catch (const RunError& error) {
    EXPECT_EQ(error.code(), ErrorCode::OutOfMemory);
  }
  EXPECT_EQ(log_, (std::vector<std::string>{"suspend", "resume"}));
}

}  // namespace
}  // namespace yarnspin
