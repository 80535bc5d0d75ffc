#pragma once

#include "base/screen.h"
#include "core/door.h"

namespace yarnspin {

// Arms the error trap, reads reginfo.txt, sysfil.loc, story.ttl and the
// BBS's door.sys into the door's state, opens the caller's line on the port
// and at the speed door.sys names, and hands over to the main menu. Sends
// nothing to the caller.
Screen startUp(Door& door);

}  // namespace yarnspin
