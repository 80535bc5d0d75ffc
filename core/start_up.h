// SPDX-License-Identifier: MIT
#pragma once

#include "base/screen.h"
#include "core/door.h"

namespace yarnspin {

// Arms the error trap, raises the failure of the door's setUp if there is one,
// reads reginfo.txt, sysfil.loc, story.ttl and the BBS's door.sys into the
// door's state, opens the caller's line on the port and at the speed
// door.sys names, and hands over to the main menu. Sends nothing to the
// caller.
Screen startUp(Door& door);

// The steps every start-up takes in the door's directory once the trap is
// armed: removes what stopped doors left behind, opens reginfo.txt, then
// sysfil.loc when `withLocation` (the classic start-up), then story.ttl, all
// before any is read, and reads the story's title into the door's state,
// closing story.ttl again. reginfo.txt (and sysfil.loc) stay open to be read.
// Throws the RunError of the step that fails.
void openDoorFiles(Door& door, bool withLocation);

}  // namespace yarnspin
