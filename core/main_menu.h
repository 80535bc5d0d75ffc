#pragma once

#include "core/door.h"
#include "core/screen.h"

namespace yarnspin {

// The title screen with the story title and the four choices, redrawn from
// the top on every entry; dispatches on one key.
Screen mainMenu(Door& door);

}  // namespace yarnspin
