// The door's entry point: the BBS starts it in the board's working directory.
// Here, and only here, the host's implementations are wired to the door.
#include <signal.h>

#include <cstdlib>
#include <string>

#include "core/door.h"
#include "core/run_loop.h"
#include "host/break_signal.h"
#include "host/command_interpreter.h"
#include "host/console.h"
#include "host/line_factory.h"
#include "host/posix_file_system.h"
#include "host/steady_clock.h"

namespace {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main() {
  using namespace yarnspin;
  signal(SIGPIPE, SIG_IGN);  // a closed network line is reported by write, not a signal
  BreakSignal& breaks = BreakSignal::install();
  PosixFileSystem files;
  TerminalConsole console;
  SteadyClock clock;
  HostCommandRunner commands(files, console, environmentValue("COMSPEC"));
  HostLineOpener lines(clock, breaks);
  Door door(Host{files, console, breaks, commands, clock, lines,
                 ComDevices{environmentValue("YARNSPIN_COM1"), environmentValue("YARNSPIN_COM2")}});
  return runDoor(door);
}
