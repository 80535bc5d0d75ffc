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
// 27, code, 13: setColour(channels, "[37m"). The code becomes the screen's
// colour (ChannelTable::colourReset).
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
// A warning meanwhile puts the line back.
void keyPause(ChannelTable& channels);

// What a warning given while the door waits for the caller's key puts back
// after its line (CallerLine::warnBeforeTheEnd): while this lives, `shown`
// and what append adds, the bytes the screen sent of what the caller is
// answering. The redraw before it comes back when it goes. Does nothing
// without a caller's line.
class WarningRedraw {
 public:
  explicit WarningRedraw(ChannelTable& channels, std::string_view shown = {});
  WarningRedraw(const WarningRedraw&) = delete;
  WarningRedraw& operator=(const WarningRedraw&) = delete;
  ~WarningRedraw();
  // More of it: the echo of a key typed into a line.
  void append(std::string_view shown);

 private:
  CallerLine* line_;
  std::string before_;
};

// showLine(channels, prompt), then readKey: a menu's prompt and its key. A
// warning meanwhile puts the prompt back as showLine sent it.
std::uint8_t showPromptKey(ChannelTable& channels, std::string_view prompt);
// The same with printLine's end: prompt, 13, then the key.
std::uint8_t printPromptKey(ChannelTable& channels, std::string_view prompt);

// How a caller's text may use ESC on another caller's screen.
enum class TypedEscapes {
  // An SGR sequence (ESC, '[', digits and ';', 'm') whose every parameter is
  // a colour or bold (0, 1, 22, 30-37, 39, 40-47, 49, 90-97, 100-107; an
  // empty one counts as 0) keeps its ESC: the reader's lines, the title.
  ColoursKept,
  // Every ESC is '^', so that the sysop sees what a line holds: the
  // listing and the deletion pass.
  AllShown,
};

// `typed`, bytes that a caller typed, as they may be shown on another
// caller's terminal: each C0 control byte (0 to 31) and DEL (127) becomes
// '^', except an ESC that `escapes` keeps, so that the rest of a sequence
// shows as text and does nothing. Bytes from 128 up stay. The result is as
// long as `typed`: `typed` itself when no byte changes, else `room` filled
// with the shown bytes.
std::string_view defusedTyped(std::string_view typed, TypedEscapes escapes, std::string& room);

// Whether `shown`, a result of defusedTyped, sends an SGR sequence: then the
// door's own colour must follow it.
bool setsAttributes(std::string_view shown);

// `typed` (a story line, a writer's name, the story's title) as showLine
// sends it after `lead`, in one write. When the table defuses typed text
// (ChannelTable::defusesTypedEscapes) it goes as defusedTyped shows it, and
// one that sends an SGR sequence is followed by ChannelTable::colourReset
// before the line's end, so that what follows is drawn in the door's colour;
// otherwise its bytes go as they are.
void showTyped(ChannelTable& channels, std::string_view typed, TypedEscapes escapes,
               std::string_view lead = {});
// As showTyped with printLine's end: typed, 13.
void printTyped(ChannelTable& channels, std::string_view typed, TypedEscapes escapes);

// The 1-based column at which `s` is centred on an 80-column screen:
// (80 - length) / 2, rounded to the nearest whole number, a half to the even one.
std::int16_t centreColumn(std::string_view s);

// A letter a to z as A to Z; every other byte as it is.
std::uint8_t upperCase(std::uint8_t key);

}  // namespace yarnspin
