#pragma once

#include <string>
#include <string_view>

namespace yarnspin {

// Runs one command line as the host's command interpreter and waits for it to
// end. When COMSPEC names a program (set and not empty), that program runs as
// PROGRAM /C COMMAND (see runInterpreterProgram). Otherwise the built-in
// interpreter runs the command and its messages go to standard output, the
// host's console. Throws RunError "Out of memory" when the system lacks the
// memory to start the program, "Illegal function call" when it cannot be
// started for any other reason. What the command itself does is not reported.
void runHostCommand(std::string_view command);

// Starts `program` with the arguments /C and `command` (one argument, not
// passed through a shell), with the door's standard input, output, error and
// environment, and waits for it to end; its exit status is ignored. Throws
// RunError as runHostCommand.
void runInterpreterProgram(const std::string& program, std::string_view command);

// The built-in interpreter. It understands one command, COPY SOURCE TARGET
// (the word in any case, separated by spaces or tabs), with two plain file
// names in `directory`: no directory part, no drive, no device, no wildcard.
// TARGET becomes an exact copy of SOURCE, replaced whole in one step (see
// FileReplacement), or stays as it was when SOURCE is missing or the copy
// fails. Any other command changes nothing. Returns the messages that the
// command shows, each line ended by 13 10. Never throws.
std::string runBuiltInCommand(std::string_view command, const std::string& directory = ".");

}  // namespace yarnspin
