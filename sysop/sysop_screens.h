#pragma once

#include <string_view>

#include "base/command_runner.h"
#include "base/file_system.h"
#include "base/screen.h"
#include "channels/channel_table.h"

namespace yarnspin {

// Main-menu C: asks for the sysop password; the sysop menu on a match with
// `sysopPassword`.
Screen passwordGate(ChannelTable& channels, std::string_view sysopPassword);
// The sysop menu: listing (A), deletion pass (B), story reset (C), back (D).
Screen sysopMenu(ChannelTable& channels);
// Every record with its writer's name, eight to a page.
Screen userIdListing(ChannelTable& channels);
// One screen per record, asking whether to delete it; the kept records
// replace the story through `commands` when the sysop confirms.
Screen deletionPass(ChannelTable& channels, CommandRunner& commands);
// Replaces the story with its template through `commands` and takes a new
// title, which replaces story.ttl in `files` in one step.
Screen storyReset(ChannelTable& channels, CommandRunner& commands, FileSystem& files);

}  // namespace yarnspin
