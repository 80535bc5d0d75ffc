#include "channels/display.h"

#include <cmath>
#include <string>

namespace yarnspin {
namespace {

TextChannel& line(ChannelTable& channels) {
  return channels.get(ChannelTable::kCallerLine);
}

}  // namespace

void showLine(ChannelTable& channels, std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size() + 1);
  bytes.append(s).push_back('\n');
  line(channels).printLine(bytes);
}

void blankLine(ChannelTable& channels) {
  line(channels).printLine("\n");
}

void clearScreen(ChannelTable& channels) {
  line(channels).printLine(channels.screenClear());
}

void setColour(ChannelTable& channels, std::string_view code) {
  std::string bytes = "\x1b";
  bytes.append(code);
  line(channels).printLine(bytes);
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

std::int16_t centreColumn(std::string_view s) {
  auto length = static_cast<std::int16_t>(s.size());
  double half = static_cast<double>(80 - length) / 2.0;
  return static_cast<std::int16_t>(std::nearbyint(half));  // default rounding: half to even
}

std::uint8_t upperCase(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

}  // namespace yarnspin
