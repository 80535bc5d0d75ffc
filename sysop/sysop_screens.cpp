#include "sysop/sysop_screens.h"

namespace yarnspin {

// Not built yet: the sysop area leads straight back to the main menu.
Screen passwordGate(Door&) {
  return Screen::MainMenu;
}
Screen sysopMenu(Door&) {
  return Screen::MainMenu;
}
Screen userIdListing(Door&) {
  return Screen::SysopMenu;
}
Screen deletionPass(Door&) {
  return Screen::SysopMenu;
}
Screen storyReset(Door&) {
  return Screen::SysopMenu;
}

}  // namespace yarnspin
