// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string_view>

#include "base/command_runner.h"
#include "channels/channel_table.h"

namespace yarnspin {

// Longest command line the interpreter takes.
inline constexpr std::size_t kCommandLimit = 124;

// Runs `command` through `runner` and waits for it to end; returns what
// became of it. The caller's line, when open, is suspended around it:
// queued output is sent, the call stays up, and what the caller types
// meanwhile is lost; it is resumed afterwards even when the command could not
// be started. Throws RunError "Illegal function call" for a command over
// kCommandLimit bytes (nothing is run), and whatever the runner raises when
// the interpreter cannot be started.
CommandResult runCommand(ChannelTable& channels, std::string_view command, CommandRunner& runner);

// Holds the caller's line `line` suspended for as long as it lives, as
// runCommand does around its command; nothing when `line` is null. Lets a
// screen suspend the line (which waits while queued output drains) before
// it takes a lock that other doors wait for.
class SuspendedLine {
 public:
  explicit SuspendedLine(CallerLine* line);
  SuspendedLine(const SuspendedLine&) = delete;
  SuspendedLine& operator=(const SuspendedLine&) = delete;
  ~SuspendedLine();

 private:
  CallerLine* line_;
};

// As runCommand, for a caller whose line a SuspendedLine already holds
// suspended: the line is not touched. `heldLock` is the open file whose lock
// the command's program inherits (see CommandRunner::run).
CommandResult runCommandOnSuspendedLine(std::string_view command, CommandRunner& runner,
                                        File* heldLock = nullptr);

}  // namespace yarnspin
