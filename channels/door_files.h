// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string_view>

#include "channels/text_channel.h"

namespace yarnspin {

// The door's channels and the files they are always opened on.
inline constexpr ChannelNumber kStoryChannel = 2;         // story.dat
inline constexpr ChannelNumber kScratchChannel = 4;       // story.tmp
inline constexpr ChannelNumber kTitleChannel = 5;         // story.ttl
inline constexpr ChannelNumber kRegistrationChannel = 7;  // reginfo.txt
inline constexpr ChannelNumber kLocationChannel = 8;      // sysfil.loc
inline constexpr ChannelNumber kDropFileChannel = 9;      // door.sys

inline constexpr std::string_view kStoryFile = "story.dat";
inline constexpr std::string_view kScratchFile = "story.tmp";
inline constexpr std::string_view kTitleFile = "story.ttl";
inline constexpr std::string_view kTemplateFile = "story.vir";
inline constexpr std::string_view kRegistrationFile = "reginfo.txt";
inline constexpr std::string_view kLocationFile = "sysfil.loc";
inline constexpr std::string_view kDropFileName = "door.sys";
// The board's count of wrong sysop passwords (see sysop/board_gate.h).
inline constexpr std::string_view kGateStateFile = "sysop-gate.dat";

}  // namespace yarnspin
