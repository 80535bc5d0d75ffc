#pragma once

#include <string_view>

#include "base/console.h"
#include "base/screen.h"
#include "channels/channel_table.h"

namespace yarnspin {

// Main-menu A: the story's lines, 23 to a page, with key pauses.
Screen storyReader(ChannelTable& channels);

// Main-menu B: the caller types lines onto the end of the story, one per
// screen, each signed with `callerName`; an asterisk ends the visit. The
// host's screen is cleared for every line.
Screen lineEntry(ChannelTable& channels, Console& console, std::string_view callerName);

}  // namespace yarnspin
