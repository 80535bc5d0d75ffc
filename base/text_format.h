// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

namespace yarnspin {

// The data of a disk text file ends at its physical end or at its first
// byte 26 (Ctrl-Z), whichever comes first: the channels' readers stop
// there, and an append writes its piece over one near the end.
inline constexpr std::uint8_t kEndOfData = 26;

}  // namespace yarnspin
