#include "core/host_start_up.h"

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "channels/caller_line.h"
#include "channels/door_files.h"
#include "core/drop_file.h"
#include "core/line_choice.h"
#include "core/registration_check.h"
#include "story/story_file.h"

namespace yarnspin {
namespace {

// A drop file is a few hundred bytes; anything past this is not one.
constexpr std::size_t kDropFileLimit = 64 * 1024;

RunError startUpError(ErrorCode code, std::string account) {
  return RunError(code, {{}, {}, std::move(account)});
}

// Reads the drop file at `path`; its reports name it `shownPath`.
DropFile readDropFile(FileSystem& files, const std::string& path, std::string_view shownPath) {
  std::unique_ptr<File> file = files.open(path, OpenMode::Read).orThrow();
  std::string bytes;
  std::array<std::uint8_t, 4096> block;
  for (;;) {
    std::size_t got = file->read(block).orThrow();
    if (got == 0) break;
    bytes.append(reinterpret_cast<const char*>(block.data()), got);
    if (bytes.size() > kDropFileLimit) break;
  }
  raise(file->close());
  Outcome<DropFile> parsed = parseDropFile(bytes, shownPath);
  if (!parsed.ok()) throw startUpError(ErrorCode::BadFileName, parsed.error());
  return parsed.value();
}

}  // namespace

Screen startUpFromHost(Door& door, const CommandLine& options) {
  ChannelTable& channels = door.channels;
  DoorState& state = door.state;

  door.trap.install();
  removeLeftovers(door.host.files);
  channels.open(kRegistrationChannel, kRegistrationFile, ChannelMode::Input);
  warnOfOpenRegistration(door.host.files, door.host.console);
  channels.open(kTitleChannel, kTitleFile, ChannelMode::Input);
  state.storyTitle = channels.get(kTitleChannel).readField();
  channels.close(kTitleChannel);
  state.sysopPassword = channels.get(kRegistrationChannel).readField();

  // The reports name the drop file by its full path.
  const std::string dropFilePath = door.host.files.fullPath(options.dropFile);
  DropFile dropFile = readDropFile(door.host.files, options.dropFile, dropFilePath);
  door.host.console.setNode(dropFile.node);
  state.dropFileLines[9] = dropFile.callerName;

  Outcome<std::string> chosen = chooseLine(options, dropFile, dropFilePath, door.host.comDevices);
  if (!chosen.ok()) throw startUpError(ErrorCode::DeviceUnavailable, chosen.error());
  std::optional<LineName> line = parseLineName(chosen.value());
  if (!line) {
    throw RunError(ErrorCode::DeviceUnavailable,
                   {"line", chosen.value(), "not a device, rfc2217://, stdio, fd: or tcp:// line"});
  }
  LineSettings settings{dropFile.speed, Parity::None, 8, dropFile.speed <= 110 ? 2 : 1};
  channels.openLine(ChannelTable::kCallerLine, *line, settings, "line");
  channels.setScreenClear(std::string(kAnsiClear));
  if (dropFile.minutesLeft) {
    std::string farewell(kTimeUpLine);
    farewell.append("\n\r");
    channels.callerLine()->device().limitCall(
        door.host.clock.now() + std::chrono::minutes(*dropFile.minutesLeft), std::move(farewell));
  }
  return Screen::MainMenu;
}

}  // namespace yarnspin
