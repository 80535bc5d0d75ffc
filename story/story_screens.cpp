#include "story/story_screens.h"

#include <string>

#include "channels/display.h"
#include "base/run_error.h"
#include "story/line_counter.h"
#include "story/story_file.h"

namespace yarnspin {
namespace {

constexpr std::string_view kEntryColour = "[36m";
constexpr std::string_view kEntryPrompt =
    "Enter input. (to end of asterisks)  ENTER * on a blank line to end";
constexpr std::size_t kRulerLength = 75;
constexpr std::uint8_t kEndKey = '*';
constexpr std::uint8_t kStoreKey = '\r';
constexpr std::uint8_t kDoubleQuote = '"';
constexpr std::uint8_t kSpace = ' ';
// A space typed once the line holds this many bytes ends the line instead.
constexpr std::size_t kWrapThreshold = 60;

bool storyAtEnd(ChannelTable& channels) {
  return channels.get(kStoryChannel).atEnd();
}

// Appends the line and hands it to the system at once, so that a hang-up or
// a killed door afterwards cannot lose it.
void storeLine(ChannelTable& channels, const std::string& userId, const std::string& text) {
  writeRecord(channels, kStoryChannel, {userId, text});
  channels.get(kStoryChannel).flush();
}

void showLineScreen(ChannelTable& channels, Console& console) {
  console.clearScreen();
  clearScreen(channels);
  blankLine(channels);
  blankLine(channels);
  showLine(channels, kEntryPrompt);
  showLine(channels, std::string(kRulerLength, '*'));
}

}  // namespace

Screen storyReader(ChannelTable& channels) {
  LineCounter counter;
  channels.close(kStoryChannel);
  ensureStoryExists(channels);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  clearScreen(channels);
  while (!storyAtEnd(channels)) {
    StoryRecord record = readRecord(channels, kStoryChannel);
    showLine(channels, record.text);
    // The end of the story comes before the page test: a last line that ends
    // a page gets one pause only.
    if (storyAtEnd(channels)) {
      keyPause(channels);
      break;
    }
    if (counter.endsPage(kReaderPageLength)) {
      keyPause(channels);
      clearScreen(channels);
    }
    counter.advance();
  }
  channels.close(kStoryChannel);
  return Screen::MainMenu;
}

Screen lineEntry(ChannelTable& channels, Console& console, std::string_view callerName) {
  clearScreen(channels);
  setColour(channels, kEntryColour);
  channels.close(kStoryChannel);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Append);
  const std::string userId = storableUserId(callerName);

  for (;;) {
    showLineScreen(channels, console);
    std::string lineBuffer;
    for (;;) {
      std::uint8_t key = readKey(channels);
      printText(channels, std::string(1, static_cast<char>(key)));
      if (key == kEndKey) {
        channels.close(kStoryChannel);
        return Screen::MainMenu;
      }
      if (key == kStoreKey) break;
      if (key == kDoubleQuote) key = kSpace;
      if (key == kSpace && lineBuffer.size() >= kWrapThreshold) break;
      // A 26 would end the story for every reader: it is echoed, never stored.
      if (key == kEndOfData) continue;
      if (lineBuffer.size() == kStringLimit) {
        throw RunError(ErrorCode::IllegalFunctionCall,
                       {{}, {}, "the line would pass 32,767 bytes"});
      }
      lineBuffer.push_back(static_cast<char>(key));
    }
    storeLine(channels, userId, lineBuffer);
  }
}

}  // namespace yarnspin
