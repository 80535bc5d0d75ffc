#include "core/start_up.h"

#include <string>

namespace yarnspin {
namespace {

constexpr ChannelNumber kTitle = 5;
constexpr ChannelNumber kRegistration = 7;
constexpr ChannelNumber kLocation = 8;
constexpr ChannelNumber kDropFile = 9;

}  // namespace

Screen startUp(Door& door) {
  ChannelTable& channels = door.channels;
  DoorState& state = door.state;

  door.trap.install();
  channels.open(kRegistration, "reginfo.txt", ChannelMode::Input);
  channels.open(kLocation, "sysfil.loc", ChannelMode::Input);
  channels.open(kTitle, "story.ttl", ChannelMode::Input);
  state.storyTitle = channels.get(kTitle).readField();
  channels.close(kTitle);
  std::string systemDirectory = channels.get(kLocation).readLine();
  state.sysopPassword = channels.get(kRegistration).readField();

  // No separator is added: sysfil.loc names the directory without a trailing one.
  std::string dropFilePath = systemDirectory + "\\door.sys";
  channels.open(kDropFile, dropFilePath, ChannelMode::Input);
  for (std::string& line : state.dropFileLines) line = channels.get(kDropFile).readLine();

  std::string lineOpenString = state.dropFileLines[0] + state.dropFileLines[1] + ",N,8";
  channels.open(ChannelTable::kCallerLine, lineOpenString, ChannelMode::Serial);
  return Screen::MainMenu;
}

}  // namespace yarnspin
