// SPDX-License-Identifier: MIT
#include "core/host_start_up.h"

#include <chrono>
#include <string>
#include <string_view>

#include "channels/caller_line.h"
#include "channels/cp437.h"
#include "channels/terminal_probe.h"
#include "core/call_deadline.h"
#include "core/drop_file.h"
#include "core/line_choice.h"
#include "core/start_up.h"
#include "core/start_up_files.h"

namespace yarnspin {

Screen startUpFromHost(Door& door, const CommandLine& options) {
  ChannelTable& channels = door.channels;
  DoorState& state = door.state;

  door.trap.install();
  raise(door.setUpFailure);
  // The drop file first: from here on every line of the log names the node.
  // The reports name the drop file by its full path.
  const std::string dropFilePath = door.host.files.fullPath(options.dropFile);
  DropFile dropFile = readDropFile(door.host.files, options.dropFile, dropFilePath, options.name);
  door.host.console.setNode(dropFile.node);
  state.node = dropFile.node;
  openDoorFiles(door, false);
  state.sysopPassword = channels.get(kRegistrationChannel).readField();

  state.dropFileLines[9] = dropFile.callerName;

  Result<std::string> chosen =
      chooseLine(options, dropFile, dropFilePath, door.host.comDevices, door.host.inputIsTerminal);
  if (!chosen.ok()) throw chosen.failure();
  std::optional<LineName> line = parseLineName(chosen.value());
  if (!line) {
    throw RunError(ErrorCode::DeviceUnavailable,
                   {"line", chosen.value(), "not a device, rfc2217://, stdio, fd: or tcp:// line"});
  }
  LineSettings settings{dropFile.speed, Parity::None, 8, dropFile.speed <= 110 ? 2 : 1};
  channels.openLine(ChannelTable::kCallerLine, *line, settings, "line");
  channels.setScreenClear(std::string(kAnsiClear));
  channels.setDefusesTypedEscapes(true);
  channels.callerLine()->useCharset(options.charset, door.host.clock);
  // A reginfo.txt written in UTF-8 holds the password as the sysop's typing
  // of it arrives: folded the same way, or it could never match.
  if (options.charset != CallerCharset::Cp437) {
    state.sysopPassword = foldedToCp437(state.sysopPassword);
  }
  std::optional<Instant> callEnd;
  if (dropFile.minutesLeft) callEnd = callDeadline(door.host.clock.now(), *dropFile.minutesLeft);
  if (callEnd) {
    std::string farewell(kTimeUpLine);
    farewell.append("\n\r");
    channels.callerLine()->device().limitCall(*callEnd, std::move(farewell));
  }
  if (options.charset == CallerCharset::Auto) {
    TerminalFound found = channels.callerLine()->probeTerminal();
    door.host.console.show(std::string(terminalFoundLine(found)) + "\r\n");
    if (found == TerminalFound::Utf8) {
      channels.callerLine()->useCharset(CallerCharset::Utf8, door.host.clock);
    }
  }
  return Screen::MainMenu;
}

}  // namespace yarnspin
