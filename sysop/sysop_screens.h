#pragma once

#include "core/door.h"
#include "core/screen.h"

namespace yarnspin {

// Main-menu C: asks for the sysop password; the sysop menu on a match.
Screen passwordGate(Door& door);
// The sysop menu: listing (A), deletion pass (B), story reset (C), back (D).
Screen sysopMenu(Door& door);
// Every record with its writer's name, eight to a page.
Screen userIdListing(Door& door);
// One screen per record, asking whether to delete it; the kept records
// replace the story when the sysop confirms.
Screen deletionPass(Door& door);
// Replaces the story with its template and takes a new title.
Screen storyReset(Door& door);

}  // namespace yarnspin
