// SPDX-License-Identifier: MIT
#pragma once

#include "core/door.h"

namespace yarnspin {

// Runs the door from start-up to the end of the run, one screen after
// another, and returns the exit status. This loop is the only place that
// catches the errors of a run: the first goes to the error trap (the main
// menu comes back), any later one ends the run through the fatal stop. In
// host mode each of them is logged with the screen it arose in, and any
// failure of the start-up ends the run at once through startUpFailure: one
// line on the console, exit status 1.
int runDoor(Door& door);

}  // namespace yarnspin
