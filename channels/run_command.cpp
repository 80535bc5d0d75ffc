/*
 * Runs a command through the given runner with the caller's line suspended by a scope guard, so
 * that the line is resumed on a return and on a throw alike.
 */
#include "channels/run_command.h"

#include "base/run_error.h"
#include "channels/caller_line.h"

namespace yarnspin {
namespace {

// Holds the caller's line suspended for as long as it lives.
class SuspendedLine {
 public:
  explicit SuspendedLine(CallerLine* line) : line_(line) {
    if (line_) line_->device().suspend();
  }
  SuspendedLine(const SuspendedLine&) = delete;
  SuspendedLine& operator=(const SuspendedLine&) = delete;
  ~SuspendedLine() {
    if (line_) line_->device().resume();
  }

 private:
  CallerLine* line_;
};

}  // namespace

Failure runCommand(ChannelTable& channels, std::string_view command, CommandRunner& runner) {
  // Checked before the guard is made, so a refused command leaves the line untouched.
  if (command.size() > kCommandLimit) throw RunError(ErrorCode::IllegalFunctionCall);
  SuspendedLine suspended(channels.callerLine());
  return runner.run(command);
}

}  // namespace yarnspin
