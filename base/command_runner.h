#pragma once

#include <string_view>

namespace yarnspin {

// The host's command interpreter, which runs the sysop's copy commands.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs `command` (such as "copy story.vir story.dat") and waits for it to
  // end; its messages go to the host's console. Throws RunError "Out of
  // memory" when the system lacks the memory to start the interpreter,
  // "Illegal function call" when it cannot be started for any other reason.
  // What the command itself does is not reported.
  virtual void run(std::string_view command) = 0;
};

}  // namespace yarnspin
