// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "base/console.h"
#include "base/screen.h"
#include "channels/channel_table.h"

namespace yarnspin {

// Main-menu A: the story's lines, 23 to a page, with key pauses.
Screen storyReader(ChannelTable& channels);

// Whether the caller hears of a line that could not be stored (host mode),
// or goes back to the main menu without a word (the classic door).
enum class LostLineNotice { Silent, TellCaller };

// What the caller is told, with TellCaller, before a key pause.
inline constexpr std::string_view kLineNotStored =
    "Your line was not stored; the sysop has been told.";

// Main-menu B: the caller types lines onto the end of the story, one per
// screen, each signed with `callerName`; an asterisk ends the visit. The
// host's screen is cleared for every line. A line that cannot be stored (the
// append failed, or the line would pass the string limit) throws its
// RunError; with TellCaller the caller first gets kLineNotStored and a key
// pause.
Screen lineEntry(ChannelTable& channels, Console& console, std::string_view callerName,
                 LostLineNotice notice = LostLineNotice::Silent);

}  // namespace yarnspin
