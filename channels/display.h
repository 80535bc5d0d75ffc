// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "channels/channel_table.h"

namespace yarnspin {

// The screens' shared idioms, all on the caller's line (channel 1). Each
// sends its bytes as one write. Throws RunError "Bad file name or number"
// when the caller's line is not open.

// s, 10, 13
void showLine(ChannelTable& channels, std::string_view s);
// The pieces one after the other, then 10, 13: showLine(channels, {"  ", text})
void showLine(ChannelTable& channels, std::initializer_list<std::string_view> pieces);
// 10, 13
void blankLine(ChannelTable& channels);
// 12, 13 (or the line's own clear, then 13)
void clearScreen(ChannelTable& channels);
// 27, code, 13: setColour(channels, "[37m")
void setColour(ChannelTable& channels, std::string_view code);
// s, 13
void printLine(ChannelTable& channels, std::string_view s);
// s
void printText(ChannelTable& channels, std::string_view s);
// Moves to 1-based column k: k - 1 spaces at the start of a line.
void tabToColumn(ChannelTable& channels, std::int16_t k);
// One byte from the caller, not echoed.
std::uint8_t readKey(ChannelTable& channels);
// "Hit any key to continue." and 13, then one key, neither echoed nor used.
void keyPause(ChannelTable& channels);

// Bytes that callers typed, safe to show on another caller's terminal: an
// ESC that starts an SGR colour sequence (ESC, '[', digits and ';', 'm')
// stays, and every other ESC becomes '^', so that the rest of its sequence
// shows as text and does nothing. Every other byte stays as it is, so the
// result is as long as `typed`.
std::string defuseEscapes(std::string_view typed);

// `typed`, bytes that a caller typed (a story line, a writer's name, the
// story's title), as they go to whoever is shown them: defused when the
// table says so (ChannelTable::defusesTypedEscapes), as they are otherwise.
std::string shownTyped(const ChannelTable& channels, std::string_view typed);

// The 1-based column at which `s` is centred on an 80-column screen:
// (80 - length) / 2, rounded to the nearest whole number, a half to the even one.
std::int16_t centreColumn(std::string_view s);

// A letter a to z as A to Z; every other byte as it is.
std::uint8_t upperCase(std::uint8_t key);

}  // namespace yarnspin
