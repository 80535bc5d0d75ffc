// SPDX-License-Identifier: MIT
// Bytes shared by the story's end-to-end tests.
#pragma once

#include <string>
#include <string_view>

namespace yarnspin::testing {

// One line of story.dat as the door writes it.
inline std::string storyRecord(std::string_view userId, std::string_view text) {
  std::string record = "\"";
  record.append(userId).append("\",\"").append(text).append("\"\r\n");
  return record;
}

inline const std::string kPause = "Hit any key to continue.\r";

// The row of asterisks that ends the line entry's screen: the room for a line.
inline const std::string kRuler = std::string(75, '*') + "\n\r";

// What the caller sees at the start of every line of the line entry.
inline const std::string kLineScreen =
    "\f\r\n\r\n\rEnter input. (to end of asterisks)  ENTER * on a blank line to end\n\r" + kRuler;

// From the main menu's echo of B to the first line screen.
inline const std::string kEntryStart = "B\n\r\f\r\x1b[36m\r" + kLineScreen;

}  // namespace yarnspin::testing
