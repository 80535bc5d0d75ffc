// SPDX-License-Identifier: MIT
#include "core/start_up.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/text_format.h"
#include "core/registration_check.h"
#include "core/start_up_files.h"
#include "story/story_file.h"
#include "sysop/board_gate.h"

namespace yarnspin {
namespace {

// How many lines of the file at `path` end in CR LF, in its data (up to a
// byte 26); nothing when it cannot be read again. The host's break ends the
// count between blocks.
std::optional<std::size_t> crLfLines(FileSystem& files, BreakWatch& breaks,
                                     const std::string& path) {
  Result<std::unique_ptr<File>> opened = files.open(path, OpenMode::Read);
  if (!opened) return std::nullopt;
  std::size_t lines = 0;
  bool afterReturn = false;
  std::array<std::uint8_t, 4096> block;
  for (;;) {
    breaks.check();
    Result<std::size_t> got = (*opened)->read(block);
    if (!got) return std::nullopt;
    for (std::size_t i = 0; i < *got; ++i) {
      if (block[i] == kEndOfData) return lines;
      if (afterReturn && block[i] == '\n') ++lines;
      afterReturn = block[i] == '\r';
    }
    if (*got == 0) return lines;
  }
}

// door.sys ended before its tenth line: the error says how many lines the
// door found, which a file written with line feeds alone does not show.
RunError tooFewDropFileLines(FileSystem& files, BreakWatch& breaks, const RunError& error,
                             std::size_t needed) {
  std::optional<std::size_t> found = crLfLines(files, breaks, error.detail().subject);
  if (!found) return error;
  ErrorDetail detail = error.detail();
  detail.reason = "found " + std::to_string(*found) + (*found == 1 ? " line" : " lines") +
                  " ending in CR LF, " + std::to_string(needed) + " are needed";
  return RunError(error.code(), std::move(detail));
}

}  // namespace

void openDoorFiles(Door& door, bool withLocation) {
  ChannelTable& channels = door.channels;
  removeLeftovers(door.host.files, std::array{kGateStateFile});
  channels.open(kRegistrationChannel, kRegistrationFile, ChannelMode::Input);
  warnOfOpenRegistration(door.host.files, door.host.console);
  if (withLocation) channels.open(kLocationChannel, kLocationFile, ChannelMode::Input);
  channels.open(kTitleChannel, kTitleFile, ChannelMode::Input);
  door.state.storyTitle = channels.get(kTitleChannel).readField();
  channels.close(kTitleChannel);
}

Screen startUp(Door& door) {
  ChannelTable& channels = door.channels;
  DoorState& state = door.state;

  door.trap.install();
  raise(door.setUpFailure);
  openDoorFiles(door, true);
  std::string systemDirectory = channels.get(kLocationChannel).readLine();
  // A sysfil.loc written the Linux way ends in a line feed alone, which the
  // line keeps; no directory name ends in one.
  while (systemDirectory.ends_with('\n')) systemDirectory.pop_back();
  state.sysopPassword = channels.get(kRegistrationChannel).readField();

  // No separator is added: sysfil.loc names the directory without a trailing one.
  std::string dropFilePath = systemDirectory + "\\" + std::string(kDropFileName);
  channels.open(kDropFileChannel, dropFilePath, ChannelMode::Input);
  TextChannel& dropFile = channels.get(kDropFileChannel);
  for (std::string& line : state.dropFileLines) {
    // Where readLine would meet the end, the error says how many lines there were.
    if (dropFile.atEnd()) {
      throw tooFewDropFileLines(door.host.files, door.host.breaks,
                                RunError(ErrorCode::InputPastEndOfFile, dropFile.about()),
                                state.dropFileLines.size());
    }
    line = dropFile.readLine();
  }

  std::string lineOpenString = state.dropFileLines[0] + state.dropFileLines[1] + ",N,8";
  channels.open(ChannelTable::kCallerLine, lineOpenString, ChannelMode::Serial);
  return Screen::MainMenu;
}

}  // namespace yarnspin
