#pragma once

#include "core/door.h"
#include "core/screen.h"

namespace yarnspin {

// Main-menu A: the story's lines, 23 to a page, with key pauses.
Screen storyReader(Door& door);

// Main-menu B: the caller types lines onto the end of the story, one per
// screen; an asterisk ends the visit.
Screen lineEntry(Door& door);

}  // namespace yarnspin
