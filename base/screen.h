// SPDX-License-Identifier: MIT
#pragma once

namespace yarnspin {

// Every screen of the door, in the order of the run loop's table. Each
// screen runs to its end and names the next; EndOfRun is where the run ends.
enum class Screen {
  StartUp,
  MainMenu,
  StoryReader,
  LineEntry,
  PasswordGate,
  SysopMenu,
  StoryListing,
  DeletionPass,
  StoryReset,
  EndOfRun,
};

}  // namespace yarnspin
