#include "core/start_up.h"

#include <string>

#include "channels/door_files.h"
#include "core/registration_check.h"
#include "story/story_file.h"

namespace yarnspin {

Screen startUp(Door& door) {
  ChannelTable& channels = door.channels;
  DoorState& state = door.state;

  door.trap.install();
  removeLeftovers(door.host.files);
  channels.open(kRegistrationChannel, kRegistrationFile, ChannelMode::Input);
  warnOfOpenRegistration(door.host.files, door.host.console);
  channels.open(kLocationChannel, kLocationFile, ChannelMode::Input);
  channels.open(kTitleChannel, kTitleFile, ChannelMode::Input);
  state.storyTitle = channels.get(kTitleChannel).readField();
  channels.close(kTitleChannel);
  std::string systemDirectory = channels.get(kLocationChannel).readLine();
  // A sysfil.loc written the Linux way ends in a line feed alone, which the
  // line keeps; no directory name ends in one.
  while (systemDirectory.ends_with('\n')) systemDirectory.pop_back();
  state.sysopPassword = channels.get(kRegistrationChannel).readField();

  // No separator is added: sysfil.loc names the directory without a trailing one.
  std::string dropFilePath = systemDirectory + "\\" + std::string(kDropFileName);
  channels.open(kDropFileChannel, dropFilePath, ChannelMode::Input);
  for (std::string& line : state.dropFileLines) line = channels.get(kDropFileChannel).readLine();

  std::string lineOpenString = state.dropFileLines[0] + state.dropFileLines[1] + ",N,8";
  channels.open(ChannelTable::kCallerLine, lineOpenString, ChannelMode::Serial);
  return Screen::MainMenu;
}

}  // namespace yarnspin
