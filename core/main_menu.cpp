// SPDX-License-Identifier: MIT
#include "core/main_menu.h"

#include <string>

#include "channels/display.h"

namespace yarnspin {

// Draws the title screen from top to bottom, waits for one key and turns it into the screen to run
// next, keeping nothing of its own between calls.
Screen mainMenu(ChannelTable& channels, std::string_view storyTitle) {
  clearScreen(channels);
  for (int i = 0; i < 3; ++i) blankLine(channels);
  setColour(channels, "[37m");
  tabToColumn(channels, 33);
  showLine(channels, "Yarnspin");
  tabToColumn(channels, 31);
  showLine(channels, "by Brimwold");
  blankLine(channels);
  blankLine(channels);
  setColour(channels, "[33m");
  tabToColumn(channels, 30);
  showLine(channels, "Current Story Title: ");
  // The column is worked out from the title itself, since its length varies, while the fixed texts
  // above use fixed columns.
  tabToColumn(channels, centreColumn(storyTitle));
  printTyped(channels, storyTitle, TypedEscapes::ColoursKept);
  setColour(channels, "[36m");
  for (int i = 0; i < 4; ++i) blankLine(channels);
  setColour(channels, "[35m");
  showLine(channels, "      A.  READ STORY ");
  showLine(channels, "      B.  ADD TO STORY");
  showLine(channels, "      C.  SYSOP OPTIONS (must have password)");
  showLine(channels, "      D.  QUIT PROGRAM");
  blankLine(channels);
  std::uint8_t key = showPromptKey(channels, "Enter Choice");
  // Echoes the key as typed, before the switch folds its case: 'b' shows as b and still leads to
  // LineEntry.
  showLine(channels, std::string(1, static_cast<char>(key)));
  switch (upperCase(key)) {
    case 'A':
      return Screen::StoryReader;
    case 'B':
      return Screen::LineEntry;
    case 'C':
      return Screen::PasswordGate;
    case 'D':
      return Screen::EndOfRun;
    default:
      // A key outside A to D is no error: the menu names itself as the next screen and is drawn
      // afresh.
      return Screen::MainMenu;
  }
}

}  // namespace yarnspin
