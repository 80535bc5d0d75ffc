#include "sysop/sysop_screens.h"

#include <string>

#include "channels/display.h"
#include "channels/run_command.h"
#include "base/run_error.h"
#include "channels/file_replacement.h"
#include "story/line_counter.h"
#include "story/story_file.h"
#include "sysop/story_title.h"

namespace yarnspin {
namespace {

constexpr std::int32_t kListingPageLength = 8;
constexpr std::string_view kDeletionCommand = "copy story.tmp story.dat";
constexpr std::string_view kResetCommand = "copy story.vir story.dat";
// The reset writes the new title here and puts it in place of story.ttl only
// once it is whole, so an abandoned reset leaves the old title readable.
constexpr std::string_view kNewTitleFile = "story.ttl.new";

std::string keyText(std::uint8_t key) {
  return std::string(1, static_cast<char>(key));
}

// The record as the listing and the deletion pass show it: the writer's
// name, then the text from column 3, then a blank line.
void showRecord(ChannelTable& channels, const StoryRecord& record) {
  showLine(channels, record.userId);
  showLine(channels, "  " + record.text);
  blankLine(channels);
}

}  // namespace

Screen passwordGate(ChannelTable& channels, std::string_view sysopPassword) {
  printText(channels, "Enter Password to Continue");
  // Not echoed: readField on the line only reads.
  std::string typed = channels.get(ChannelTable::kCallerLine).readField();
  if (typed == sysopPassword) return Screen::SysopMenu;
  printLine(channels, "Wrong Password Input");
  return Screen::MainMenu;
}

Screen sysopMenu(ChannelTable& channels) {
  clearScreen(channels);
  for (int i = 0; i < 5; ++i) blankLine(channels);
  printText(channels, std::string(30, ' ') + "\x1b");
  showLine(channels, "[32m Yarnspin");
  printText(channels, std::string(32, ' ') + "\x1b");
  showLine(channels, "[37m Sysop Menu");
  blankLine(channels);
  blankLine(channels);
  setColour(channels, "[32m");
  showLine(channels, "      A.  READ STORY WITH USERID's");
  showLine(channels, "      B.  DELETE LINE");
  showLine(channels, "      C.  RESET STORY");
  showLine(channels, "      D.  QUIT SYSOP OPTIONS");
  blankLine(channels);
  showLine(channels, "Enter Choice");

  std::uint8_t key = readKey(channels);
  showLine(channels, keyText(key));
  switch (upperCase(key)) {
    case 'A':
      return Screen::UserIdListing;
    case 'B':
      return Screen::DeletionPass;
    case 'C':
      return Screen::StoryReset;
    default:
      return Screen::MainMenu;  // D and every key the menu does not know
  }
}

Screen userIdListing(ChannelTable& channels) {
  ensureStoryExists(channels);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  LineCounter counter;
  counter.reset();
  clearScreen(channels);
  // No end test before the first record: an empty story ends the listing
  // with "Input past end of file".
  do {
    showRecord(channels, readRecord(channels, kStoryChannel));
    if (channels.get(kStoryChannel).atEnd()) keyPause(channels);
    if (counter.endsPage(kListingPageLength)) {
      keyPause(channels);
      clearScreen(channels);
    }
    counter.advance();
  } while (!channels.get(kStoryChannel).atEnd());
  channels.close(kStoryChannel);
  return Screen::SysopMenu;
}

Screen deletionPass(ChannelTable& channels, CommandRunner& commands) {
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  channels.open(kScratchChannel, kScratchFile, ChannelMode::Output);
  // As in the listing, an empty story raises "Input past end of file" here.
  do {
    StoryRecord record = readRecord(channels, kStoryChannel);
    clearScreen(channels);
    showRecord(channels, record);
    showLine(channels, "Delete This Line?    Hit Y to Delete.");
    if (upperCase(readKey(channels)) == 'Y') {
      printLine(channels, "Deleting line.");
    } else {
      writeRecord(channels, kScratchChannel, record);
    }
  } while (!channels.get(kStoryChannel).atEnd());
  channels.close(kStoryChannel);
  channels.close(kScratchChannel);

  printLine(channels, "Are you satisfied with your changes? (Y/N)");
  std::uint8_t key = readKey(channels);
  showLine(channels, keyText(key));
  // The copy replaces story.dat whole with the kept records; whatever stood
  // after a byte 26 in the old file was never part of the story and goes.
  if (upperCase(key) == 'Y') runCommand(channels, kDeletionCommand, commands);
  return Screen::SysopMenu;
}

Screen storyReset(ChannelTable& channels, CommandRunner& commands, FileSystem& files) {
  channels.open(kTitleChannel, kNewTitleFile, ChannelMode::Output);
  runCommand(channels, kResetCommand, commands);
  showLine(channels, "What Is the Title for the New Story?");
  std::string title;
  for (;;) {
    std::uint8_t key = readKey(channels);
    printText(channels, keyText(key));
    if (key == '\r') break;
    if (title.size() >= kStringLimit) {
      throw RunError(ErrorCode::IllegalFunctionCall, {{}, {}, "the title would pass 32,767 bytes"});
    }
    title.push_back(static_cast<char>(key));
  }
  channels.get(kTitleChannel).printLine(storableTitle(title));
  channels.close(kTitleChannel);
  raise(replaceFileWith(files, std::string(kNewTitleFile), std::string(kTitleFile)));
  return Screen::SysopMenu;
}

}  // namespace yarnspin
