// SPDX-License-Identifier: MIT
#include "channels/display.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace yarnspin {
namespace {

// Turns the screens' common output into single print calls on the caller's line, and holds the
// text helpers that go with them. Every function that sends or reads gets its channel through
// line(), which looks it up anew on each call, so no reference is kept between calls. printLine
// adds the closing 13 itself, so a helper that wants a line feed puts it in front. The remaining
// functions work on their arguments without touching the line.
TextChannel& line(ChannelTable& channels) {
  return channels.get(ChannelTable::kCallerLine);
}

}  // namespace

void showLine(ChannelTable& channels, std::string_view s) {
  line(channels).printLine({s, "\n"});
}

void showLine(ChannelTable& channels, std::initializer_list<std::string_view> pieces) {
  constexpr std::size_t kMostPieces = 7;
  std::array<std::string_view, kMostPieces> parts;
  // One of the seven slots is kept for the line feed, so up to six pieces go out without being
  // copied. Seven or more are joined first, which still makes one print call.
  if (pieces.size() >= kMostPieces) {
    std::string joined;
    for (std::string_view piece : pieces) joined.append(piece);
    showLine(channels, joined);
    return;
  }
  std::copy(pieces.begin(), pieces.end(), parts.begin());
  parts[pieces.size()] = "\n";
  line(channels).printLine(std::span(parts.data(), pieces.size() + 1));
}

void blankLine(ChannelTable& channels) {
  line(channels).printLine("\n");
}

void clearScreen(ChannelTable& channels) {
  line(channels).printLine(channels.screenClear());
}

void setColour(ChannelTable& channels, std::string_view code) {
  line(channels).printLine({"\x1b", code});
}

void printLine(ChannelTable& channels, std::string_view s) {
  line(channels).printLine(s);
}

void printText(ChannelTable& channels, std::string_view s) {
  line(channels).printText(s);
}

void tabToColumn(ChannelTable& channels, std::int16_t k) {
  line(channels).tabToColumn(k);
}

std::uint8_t readKey(ChannelTable& channels) {
  return line(channels).readKey();
}

void keyPause(ChannelTable& channels) {
  printLine(channels, "Hit any key to continue.");
  readKey(channels);
}

std::string defuseEscapes(std::string_view typed) {
  constexpr char kEscape = '\x1b';
  std::string shown(typed);
  // The search resumes one byte after each ESC, so in ESC ESC [31m the first becomes '^' and the
  // second stays. ESC [2J ends in 'J' and is defused, as is a sequence cut off before its 'm'.
  for (std::size_t at = shown.find(kEscape); at != std::string::npos;
       at = shown.find(kEscape, at + 1)) {
    std::size_t end = at + 1;
    bool colour = end < shown.size() && shown[end] == '[';
    if (colour) {
      end = shown.find_first_not_of("0123456789;", end + 1);
      colour = end != std::string::npos && shown[end] == 'm';
    }
    if (!colour) shown[at] = '^';
  }
  return shown;
}

std::string shownTyped(const ChannelTable& channels, std::string_view typed) {
  return channels.defusesTypedEscapes() ? defuseEscapes(typed) : std::string(typed);
}

std::int16_t centreColumn(std::string_view s) {
  auto length = static_cast<std::int16_t>(s.size());
  // A length of 5 gives 37.5, which rounds to 38; a length of 7 gives 36.5, which rounds to 36.
  double half = static_cast<double>(80 - length) / 2.0;
  return static_cast<std::int16_t>(std::nearbyint(half));  // default rounding: half to even
}

std::uint8_t upperCase(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

}  // namespace yarnspin
