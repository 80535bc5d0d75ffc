// SPDX-License-Identifier: MIT
#include "core/end_of_run.h"

#include <chrono>
#include <string>

namespace yarnspin {
namespace {

// Closes every channel; a buffer that could not be written out is reported
// on the console rather than lost in silence.
void closeEverything(Door& door) {
  for (const RunError& failure : door.channels.closeAll()) {
    std::string line = "\r\n";
    line.append(failure.message()).append(" while closing files\r\n");
    door.host.console.show(line);
  }
}

void promptForKey(Door& door) {
  if (!door.host.console.interactive()) return;
  door.host.console.show("\r\nHit any key to return to system");
  door.host.clock.sleepFor(std::chrono::milliseconds(200));
  door.host.console.discardTypeAhead();
  door.host.console.waitForKey();
  door.host.console.show("\r\n");
}

// The report of a fatal stop, after the account of the error that the trap
// took, which is what went wrong first (at start-up, the only clue). In host
// mode that account went to the log when the trap took the error.
int reportAndStop(Door& door, std::string_view message, std::string_view where) {
  std::string report;
  if (const std::optional<RunError>& first = door.trap.taken(); first && !door.hostStart) {
    report.append(first->account()).append("\r\n");
  }
  report.append("\r\n").append(message).append(" in ").append(where).append("\r\n");
  door.host.console.show(report);
  closeEverything(door);
  promptForKey(door);
  return 0;
}

}  // namespace

int endRun(Door& door) {
  closeEverything(door);
  return 0;
}

int fatalStop(Door& door, const RunError& error, std::string_view where) {
  return reportAndStop(door, door.hostStart ? error.account() : error.message(), where);
}

void reportTrappedError(Door& door, const RunError& error, std::string_view where) {
  if (!door.hostStart) return;
  std::string line = error.account();
  line.append(" in ").append(where).append("\r\n");
  door.host.console.show(line);
}

std::string internalFailure(std::string_view what) {
  std::string message = "Internal failure (";
  message.append(what).append(")");
  return message;
}

int fatalStopForFailure(Door& door, std::string_view what, std::string_view where) {
  return reportAndStop(door, internalFailure(what), where);
}

int startUpFailure(Door& door, std::string_view account) {
  std::string line(account);
  line.append("\r\n");
  door.host.console.show(line);
  closeEverything(door);
  return 1;
}

int fatalStopForBreak(Door& door) {
  door.host.console.discardTypeAhead();
  door.host.console.show("*Break*");
  closeEverything(door);
  promptForKey(door);
  return 0;
}

int endForCallerGone(Door& door, std::string_view reason) {
  closeEverything(door);
  std::string line(reason);
  line.append("\r\n");
  door.host.console.show(line);
  return 0;
}

}  // namespace yarnspin
