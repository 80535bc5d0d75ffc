// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/command_runner.h"
#include "base/console.h"
#include "base/file_system.h"
#include "host/call_end_signal.h"

namespace yarnspin {

// Where a program's standard input and output go: -1 leaves the door's own.
struct ProgramStreams {
  int input = -1;
  int output = -1;  // standard error too
};

// The host's command interpreter. When `comspec` names a program, that
// program runs each command as PROGRAM /C COMMAND (see runInterpreterProgram)
// on `streams`, with the held lock's descriptor (a PosixFileSystem file's);
// the wait for it ends when the call of `ends` ends (never, without it), and
// the console is told that the program still runs. Otherwise the built-in
// interpreter runs it on `files`, and its messages go to `console`; the
// host's signals (BreakSignal) stop its copy.
class HostCommandRunner final : public CommandRunner {
 public:
  HostCommandRunner(FileSystem& files, Console& console, std::string comspec,
                    ProgramStreams streams = {}, CallEndSignal* ends = nullptr)
      : files_(files),
        console_(console),
        comspec_(std::move(comspec)),
        streams_(streams),
        ends_(ends) {}

  // The built-in copy's failure, or a program's exit status other than 0 or
  // an end that could not be waited for.
  CommandResult run(std::string_view command, File* heldLock) override;

 private:
  FileSystem& files_;
  Console& console_;
  std::string comspec_;
  ProgramStreams streams_;
  CallEndSignal* ends_;
};

// What runInterpreterProgram returns when the program's end could not be
// waited for (no exit status to be had).
inline constexpr int kStatusUnknown = -1;

// Starts `program` with the arguments /C and `command` (one argument, not
// passed through a shell), with the door's environment and `streams`, waits
// for it to end and returns its exit status (128 + the signal when a signal
// ended it), or kStatusUnknown when waiting for it failed. Throws RunError
// "Out of memory" when the system lacks the memory to start it, "Illegal
// function call" when it cannot be started for any other reason.
//
// The program has its standard streams and, when `heldLock` is a
// descriptor, that descriptor's open file as its descriptor 3 (so it holds
// the file's open-file-description lock until it ends); no other descriptor
// of the door, no blocked signal, and SIGPIPE at its default. The wait costs
// nothing; when the call of `ends` ends meanwhile, it throws what ends the
// run (CallEnd::check) within 10 ms and leaves the program running.
int runInterpreterProgram(const std::string& program, std::string_view command,
                          ProgramStreams streams = {}, int heldLock = -1,
                          CallEndSignal* ends = nullptr);

// The descriptor that a program started with a held lock has it at.
inline constexpr int kHeldLockDescriptor = 3;

// The built-in interpreter. It understands one command, COPY SOURCE TARGET
// (the word in any case, separated by spaces or tabs), with two plain file
// names in `directory` of `files`: no directory part, no drive, no device, no
// wildcard. TARGET becomes an exact copy of SOURCE, replaced whole in one step
// (see FileReplacement), or stays as it was when SOURCE is missing or the copy
// fails before its new file takes TARGET's place. Any other command changes
// nothing. A copy past kCopyMadeWhole bytes stops between blocks once
// `stopRequested` (when given) says the host has asked the door to stop, and
// fails. Never throws.
struct CommandOutcome {
  std::string messages;  // what the command shows, each line ended by 13 10
  // Why TARGET was not replaced, or not durably: a command refused, a copy
  // onto itself or a copy that failed. None for a copy made, a missing
  // SOURCE or no command.
  Result<void> done;
  // With a failure: the copy is in TARGET's place all the same (the
  // failure came after the rename: a power cut may yet undo it), and the
  // messages say "1 file(s) copied".
  bool replacedAnyway = false;
};
CommandOutcome runBuiltInCommand(FileSystem& files, std::string_view command,
                                 const std::string& directory = ".",
                                 const std::function<bool()>& stopRequested = {});

}  // namespace yarnspin
