// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "channels/text_channel.h"

namespace yarnspin {

// The story's channels and the files they are always opened on.
inline constexpr ChannelNumber kStoryChannel = 2;    // story.dat
inline constexpr ChannelNumber kScratchChannel = 4;  // story.tmp
inline constexpr ChannelNumber kTitleChannel = 5;    // story.ttl

inline constexpr std::string_view kStoryFile = "story.dat";
inline constexpr std::string_view kScratchFile = "story.tmp";
inline constexpr std::string_view kTitleFile = "story.ttl";
// The template that a story reset copies over the story.
inline constexpr std::string_view kTemplateFile = "story.vir";

}  // namespace yarnspin
