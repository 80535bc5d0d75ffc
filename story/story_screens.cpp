#include "story/story_screens.h"

namespace yarnspin {

// Not built yet: both choices lead straight back to the main menu.
Screen storyReader(Door&) {
  return Screen::MainMenu;
}
Screen lineEntry(Door&) {
  return Screen::MainMenu;
}

}  // namespace yarnspin
