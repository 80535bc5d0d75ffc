// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "base/screen.h"
#include "channels/channel_table.h"

namespace yarnspin {

// The title screen with the story title and the four choices, redrawn from
// the top on every entry; dispatches on one key.
Screen mainMenu(ChannelTable& channels, std::string_view storyTitle);

}  // namespace yarnspin
