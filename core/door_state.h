// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <string>

namespace yarnspin {

// What start-up reads; filled once and only read afterwards.
struct DoorState {
  std::string storyTitle;                     // first field of story.ttl
  std::string sysopPassword;                  // first field of reginfo.txt; never shown
  std::array<std::string, 10> dropFileLines;  // lines 1 to 10 of door.sys
  int node = 0;  // the BBS node, from a host's drop file; 0 when not known

  // Line 10 of door.sys: the caller's full name.
  const std::string& callerName() const { return dropFileLines[9]; }
};

}  // namespace yarnspin
