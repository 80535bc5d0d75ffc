// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "base/file_system.h"
#include "base/result.h"

namespace yarnspin {

// What became of a command.
struct CommandResult {
  CommandResult(Result<void> result = {}, bool replaced = false)
      : done(std::move(result)), replacedAnyway(replaced) {}
  // The failure of the command itself, if any.
  Result<void> done;
  // With a failure: the copy had already taken the target's place when it
  // came (the file system could not make that durable), so the target holds
  // the copy, which a power cut may yet undo. False for every failure that
  // leaves the target as it was.
  bool replacedAnyway = false;
};

// The host's command interpreter, which runs the sysop's copy commands.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `command` (such as "copy story.vir story.dat") and waits for it to
  // end; its messages go to the host's console. Returns the failure of the
  // command itself (a copy that could not be made: the target is then as it
  // was, unless replacedAnyway says otherwise); a copy whose source is
  // missing changes nothing and is no failure. Throws RunError "Out of
  // memory" when the system lacks the memory to start the interpreter,
  // "Illegal function call" when it cannot be started for any other reason.
  //
  // `heldLock`, when given, is an open file whose lock the door holds around
  // the command (the story's, around a copy over it). A program that runs
  // the command inherits that open file, and with it the lock (the open file
  // description's), which so stays held until the program ends, whatever
  // the door does meanwhile; the door must not unlock it explicitly while
  // the program may still run. (A built-in interpreter runs within the door
  // and needs nothing of it.) The wait for a program ends when the call ends
  // (see CallEnd): the program is left running, never stopped (a copy cut
  // off halfway would leave its target short), and run throws what ends the
  // run.
  virtual CommandResult run(std::string_view command, File* heldLock) = 0;
};

}  // namespace yarnspin
