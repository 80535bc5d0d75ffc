#pragma once

#include <string_view>

namespace yarnspin {

// Every screen of the door. Each screen runs to its end and names the next.
enum class Screen {
  StartUp,
  MainMenu,
  StoryReader,
  LineEntry,
  PasswordGate,
  SysopMenu,
  UserIdListing,
  DeletionPass,
  StoryReset,
  EndOfRun,
};

std::string_view screenName(Screen screen);

}  // namespace yarnspin
