// The door's entry point: the BBS starts it in the board's working directory.
#include <signal.h>

#include "core/door.h"
#include "core/run_loop.h"
#include "host/break_signal.h"
#include "host/console.h"
#include "host/serial_host.h"

int main() {
  signal(SIGPIPE, SIG_IGN);  // a closed network line is reported by write, not a signal
  yarnspin::BreakSignal::install();
  yarnspin::LocalConsole console;
  yarnspin::Door door(yarnspin::hostLineOpener(), console);
  return yarnspin::runDoor(door);
}
