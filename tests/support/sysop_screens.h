// SPDX-License-Identifier: MIT
// What the sysop screens send, byte for byte, and the steps that reach them.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/story_test_bytes.h"
#include "tests/support/door_harness.h"

namespace yarnspin::testing {

inline const std::string kChoicePrompt = "Enter Choice\n\r";
inline const std::string kPasswordPrompt = "Enter Password to Continue";
inline const std::string kDeleteQuestion = "Delete This Line?    Hit Y to Delete.\n\r";
inline const std::string kFinalQuestion = "Are you satisfied with your changes? (Y/N)\r";
inline const std::string kTitlePrompt = "What Is the Title for the New Story?\n\r";
inline const std::string kCopied = "        1 file(s) copied\r\n";

// The sysop menu as the door draws it, up to its choice prompt.
inline std::string sysopMenuScreen() {
  std::string s = "\f\r";
  s += "\n\r\n\r\n\r\n\r\n\r";
  s += std::string(30, ' ') + "\x1b[32m Yarnspin\n\r";
  s += std::string(32, ' ') + "\x1b[37m Sysop Menu\n\r";
  s += "\n\r\n\r";
  s += "\x1b[32m\r";
  s += "      A.  READ STORY WITH USERID's\n\r";
  s += "      B.  DELETE LINE\n\r";
  s += "      C.  RESET STORY\n\r";
  s += "      D.  QUIT SYSOP OPTIONS\n\r";
  s += "\n\r";
  s += "Enter Choice\n\r";
  return s;
}

// A record as the listing and the deletion pass show it.
inline std::string shownRecord(std::string_view userId, std::string_view text) {
  return std::string(userId) + "\n\r  " + std::string(text) + "\n\r\n\r";
}

// At the main menu, already read: chooses C and types the right password;
// checks the prompt and the sysop menu.
inline void openSysopMenu(DoorRun& door) {
  door.send("C");
  EXPECT_EQ(door.readUntil(kPasswordPrompt), "C\n\r" + kPasswordPrompt);
  door.send("secret\r");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(sysopMenuScreen()));
}

// From the start of a run: reads the main menu, then opens the sysop menu.
inline void enterSysopMenu(DoorRun& door, std::string_view title = "Test Story") {
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable(mainMenuScreen(title)));
  openSysopMenu(door);
}

// At the sysop menu: D, then D at the main menu; the run ends with status 0.
inline void leaveDoor(DoorRun& door, std::string_view title = "Test Story") {
  door.send("D");
  EXPECT_EQ(printable(door.readUntil(kChoicePrompt)), printable("D\n\r" + mainMenuScreen(title)));
  door.send("D");
  EXPECT_EQ(door.readToEnd(), "D\n\r");
  EXPECT_EQ(door.waitExit(), 0);
}

// Ends a run that stands at the sysop menu or at the main menu, `shown`
// being what it showed last; the run ends with status 0.
inline void endRun(DoorRun& door, const std::string& shown) {
  if (shown.ends_with(sysopMenuScreen())) {
    door.send("D");
    door.readUntil(kChoicePrompt);
  }
  door.send("D");
  door.readToEnd();
  EXPECT_EQ(door.waitExit(), 0);
}

}  // namespace yarnspin::testing
