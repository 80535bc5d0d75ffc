// SPDX-License-Identifier: MIT
#include "sysop/run_command.h"

#include "base/run_error.h"
#include "channels/caller_line.h"

namespace yarnspin {

SuspendedLine::SuspendedLine(CallerLine* line) : line_(line) {
  // Should this raise, the object was never constructed, so its destructor does not run and
  // nothing resumes the line.
  if (line_) line_->device().suspend();
}

SuspendedLine::~SuspendedLine() {
  if (line_) line_->device().resume();
}

CommandResult runCommandOnSuspendedLine(std::string_view command, CommandRunner& runner,
                                        File* heldLock) {
  // The limit itself passes: 124 bytes run, 125 raise before the runner is reached.
  if (command.size() > kCommandLimit) throw RunError(ErrorCode::IllegalFunctionCall);
  return runner.run(command, heldLock);
}

}  // namespace yarnspin
