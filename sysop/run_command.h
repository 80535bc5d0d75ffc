// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

#include "base/command_runner.h"
#include "channels/channel_table.h"

namespace yarnspin {

// Longest command line the interpreter takes.
inline constexpr std::size_t kCommandLimit = 124;

// Holds the caller's line `line` suspended for as long as it lives: queued
// output is sent (the suspension waits while it drains), the call stays up,
// and what the caller types meanwhile is lost. The line is resumed when this
// goes, also when what ran meanwhile raised. Nothing when `line` is null. A
// screen suspends the line before it takes a lock that other doors wait for,
// and runs its command inside.
class SuspendedLine {
 public:
  explicit SuspendedLine(CallerLine* line);
  SuspendedLine(const SuspendedLine&) = delete;
  SuspendedLine& operator=(const SuspendedLine&) = delete;
  ~SuspendedLine();

 private:
  CallerLine* line_;
};

// Runs `command` through `runner` and waits for it to end; returns what
// became of it. The caller's line is not touched: an open one must be held
// suspended around the call (SuspendedLine). `heldLock` is the open file
// whose lock the command's program inherits (see CommandRunner::run). Throws
// RunError "Illegal function call" for a command over kCommandLimit bytes
// (nothing is run), and whatever the runner raises when the interpreter
// cannot be started.
CommandResult runCommandOnSuspendedLine(std::string_view command, CommandRunner& runner,
                                        File* heldLock = nullptr);

}  // namespace yarnspin
