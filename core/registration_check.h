// SPDX-License-Identifier: MIT
#pragma once

#include "base/console.h"
#include "base/file_system.h"

namespace yarnspin {

// reginfo.txt holds the sysop password, so only the door's account should
// read it. When the file (in the door's directory) can be read by its group
// or by others, shows the host's console one warning with the chmod that
// mends it; shows nothing when the mode is private or the file cannot be
// looked at (opening it reports that). Called once, at start-up.
void warnOfOpenRegistration(FileSystem& files, Console& console);

}  // namespace yarnspin
