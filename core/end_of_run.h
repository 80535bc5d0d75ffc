// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/run_error.h"
#include "core/door.h"

namespace yarnspin {

// The ordinary end (main-menu D): every channel closed, nothing shown.
// Returns the exit status, 0.
int endRun(Door& door);

// The end after an error the trap did not take: on the console, a line that
// tells what the trap's error was about (when it took one), then the error
// and where it arose; every channel closed, and, on an interactive console,
// "Hit any key to return to system" and one key. Returns the exit status, 0.
// In host mode the trap's error is already in the log (reportTrappedError),
// and the report is the error's account: "ACCOUNT in WHERE".
int fatalStop(Door& door, const RunError& error, std::string_view where);

// In host mode, the error that the trap has just taken, as one line of the
// log: its account (the file or device, the system's reason) and the screen
// where it arose, "ACCOUNT in WHERE". The classic start-up's console shows
// nothing here.
void reportTrappedError(Door& door, const RunError& error, std::string_view where);

// The message of a failure that is not one of the door's errors (no thread
// and the like): "Internal failure (WHAT)".
std::string internalFailure(std::string_view what);

// As fatalStop, for a failure that is not one of the door's errors (no
// memory, no thread); `what` says what failed.
int fatalStopForFailure(Door& door, std::string_view what, std::string_view where);

// The end after Ctrl+C on the host: "*Break*", then as fatalStop.
int fatalStopForBreak(Door& door);

// The end of a host mode start that failed: `account` (what failed, naming
// the file or the field) as one line on the console, every channel closed.
// Returns the exit status, 1, which the BBS logs.
int startUpFailure(Door& door, std::string_view account);

// The end when the caller has gone: every channel closed, `reason` on the
// console, no key awaited. Returns the exit status, 0.
int endForCallerGone(Door& door, std::string_view reason);

}  // namespace yarnspin
