// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "channels/text_channel.h"

namespace yarnspin {

// The channels that start-up reads its files on, and the files.
inline constexpr ChannelNumber kRegistrationChannel = 7;  // reginfo.txt
inline constexpr ChannelNumber kLocationChannel = 8;      // sysfil.loc
inline constexpr ChannelNumber kDropFileChannel = 9;      // door.sys

inline constexpr std::string_view kRegistrationFile = "reginfo.txt";
inline constexpr std::string_view kLocationFile = "sysfil.loc";
inline constexpr std::string_view kDropFileName = "door.sys";

}  // namespace yarnspin
