// SPDX-License-Identifier: MIT
#include "story/story_screens.h"

#include <string>

#include "base/run_error.h"
#include "base/text_format.h"
#include "channels/disk_channel.h"
#include "channels/display.h"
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

// Tells the caller, below what was typed, that the line is lost, and waits
// for a key so that it can be read before the main menu clears the screen.
void tellLineLost(ChannelTable& channels, LostLineNotice notice) {
  if (notice != LostLineNotice::TellCaller) return;
  blankLine(channels);
  showLine(channels, kLineNotStored);
  keyPause(channels);
}

// Appends the line as its record, whole, before the caller sees its end, so
// that a hang-up or a killed door afterwards cannot lose it. A line that
// could not be stored leaves nothing in the story and says so on the
// console before the error takes its path.
void storeLine(ChannelTable& channels, Console& console, const std::string& userId,
               const std::string& text, LostLineNotice notice) {
  Result<void> stored = channels.disk(kStoryChannel).appendWhole(storyLine({userId, text}));
  if (stored) return;
  console.show("The line was not stored: " + stored.failure().account() + "\r\n");
  tellLineLost(channels, notice);
  stored.orThrow();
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
  std::string room;
  while (!storyAtEnd(channels)) {
    showTyped(channels, readRecordText(channels, kStoryChannel, room), TypedEscapes::ColoursKept);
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

Screen lineEntry(ChannelTable& channels, Console& console, std::string_view callerName,
                 LostLineNotice notice) {
  clearScreen(channels);
  setColour(channels, kEntryColour);
  channels.close(kStoryChannel);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Append);
  const std::string userId = storableUserId(callerName);

  for (;;) {
    showLineScreen(channels, console);
    std::string lineBuffer;
    // What a warning puts back: the line's echo so far.
    WarningRedraw typedSoFar(channels);
    for (;;) {
      const std::uint8_t typed = readKey(channels);
      const std::string echo(1, static_cast<char>(typed));
      std::uint8_t key = typed == kDoubleQuote ? kSpace : typed;
      // The key that ends a line is echoed once the line is stored.
      if (typed == kStoreKey || (key == kSpace && lineBuffer.size() >= kWrapThreshold)) {
        storeLine(channels, console, userId, lineBuffer, notice);
        printText(channels, echo);
        break;
      }
      printText(channels, echo);
      typedSoFar.append(echo);
      if (key == kEndKey) {
        channels.close(kStoryChannel);
        return Screen::MainMenu;
      }
      // A 26 would end the story for every reader: it is echoed, never stored.
      if (key == kEndOfData) continue;
      if (lineBuffer.size() == kStringLimit) {
        tellLineLost(channels, notice);
        throw RunError(ErrorCode::IllegalFunctionCall,
                       {{}, {}, "the line would pass 32,767 bytes"});
      }
      lineBuffer.push_back(static_cast<char>(key));
    }
  }
}

}  // namespace yarnspin
