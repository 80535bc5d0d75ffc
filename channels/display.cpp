// SPDX-License-Identifier: MIT
#include "channels/display.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "channels/caller_line.h"

namespace yarnspin {
namespace {

constexpr char kEscape = '\x1b';
// The caller's line's end of a line (CallerLine).
constexpr std::string_view kLineEnd = "\r";

// Turns the screens' common output into single print calls on the caller's line, and holds the
// text helpers that go with them. Every function that sends or reads gets its channel through
// line(), which looks it up anew on each call, so no reference is kept between calls. printLine
// adds the closing 13 itself, so a helper that wants a line feed puts it in front. The remaining
// functions work on their arguments without touching the line.
TextChannel& line(ChannelTable& channels) {
  return channels.get(ChannelTable::kCallerLine);
}

// A C0 control byte or DEL.
bool isControl(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f;
}

// Whether any of the eight bytes of `word` is a control byte: one below
// 0x20, or DEL (0x7f, the one byte that DEL's bits cancel to 0). Exact for
// the word as a whole, whichever byte it is.
bool anyControl(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  const std::uint64_t below = (word - kOnes * 0x20) & ~word & kHighBits;
  const std::uint64_t del = word ^ (kOnes * 0x7f);
  const std::uint64_t isDel = (del - kOnes) & ~del & kHighBits;
  return (below | isDel) != 0;
}

// Where the first control byte of `s` is, or npos: eight bytes at a time,
// as most lines hold none.
std::size_t firstControl(std::string_view s) {
  std::size_t at = 0;
  for (; at + 8 <= s.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + at, sizeof word);
    if (anyControl(word)) break;
  }
  for (; at < s.size(); ++at) {
    if (isControl(s[at])) return at;
  }
  return std::string_view::npos;
}

// The SGR parameters a caller's text may send: colours and bold, which a
// reset takes back. An empty parameter is 0.
bool keptParameter(unsigned value) {
  return value <= 1 || value == 22 || (value >= 30 && value <= 37) || value == 39 ||
         (value >= 40 && value <= 47) || value == 49 || (value >= 90 && value <= 97) ||
         (value >= 100 && value <= 107);
}

// Where the SGR sequence whose ESC is at `at` ends (just past its 'm') when
// every parameter is kept; npos for any other sequence.
std::size_t keptColourEnd(std::string_view s, std::size_t at) {
  constexpr unsigned kPastEveryKept = 1000;  // long runs of digits stop counting here
  if (at + 1 >= s.size() || s[at + 1] != '[') return std::string_view::npos;
  unsigned value = 0;
  for (std::size_t i = at + 2; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      value = std::min(value * 10 + static_cast<unsigned>(c - '0'), kPastEveryKept);
    } else if (c == ';' || c == 'm') {
      if (!keptParameter(value)) return std::string_view::npos;
      if (c == 'm') return i + 1;
      value = 0;
    } else {
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// defusedTyped's result, and whether it kept an ESC (of an SGR sequence).
struct Defused {
  std::string_view shown;
  bool keptEscape = false;
};

Defused defuse(std::string_view typed, TypedEscapes escapes, std::string& room) {
  std::size_t first = firstControl(typed);
  if (first == std::string_view::npos) return {typed};
  bool copied = false;
  bool keptEscape = false;
  for (std::size_t at = first; at < typed.size(); ++at) {
    if (!isControl(typed[at])) continue;
    if (typed[at] == kEscape && escapes == TypedEscapes::ColoursKept) {
      std::size_t end = keptColourEnd(typed, at);
      if (end != std::string_view::npos) {
        keptEscape = true;
        at = end - 1;
        continue;
      }
    }
    if (!copied) {
      room.assign(typed);
      copied = true;
    }
    room[at] = '^';
  }
  return {copied ? std::string_view(room) : typed, keptEscape};
}

// `typed` as the table shows it, then what must follow it before the line's
// end; `room` holds the shown bytes when they differ from the typed ones.
std::pair<std::string_view, std::string_view> typedPieces(const ChannelTable& channels,
                                                          std::string_view typed,
                                                          TypedEscapes escapes, std::string& room) {
  if (!channels.defusesTypedEscapes()) return {typed, {}};
  Defused defused = defuse(typed, escapes, room);
  return {defused.shown,
          defused.keptEscape ? std::string_view(channels.colourReset()) : std::string_view()};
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
  channels.setScreenColour(code);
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
  printPromptKey(channels, "Hit any key to continue.");
}

WarningRedraw::WarningRedraw(ChannelTable& channels, std::string_view shown)
    : line_(channels.callerLine()) {
  if (!line_) return;
  before_ = line_->redraw();
  line_->setRedraw(shown);
}

WarningRedraw::~WarningRedraw() {
  if (line_) line_->setRedraw(before_);
}

void WarningRedraw::append(std::string_view shown) {
  if (line_) line_->appendRedraw(shown);
}

std::uint8_t showPromptKey(ChannelTable& channels, std::string_view prompt) {
  showLine(channels, prompt);
  WarningRedraw redraw(channels, std::string(prompt).append("\n").append(kLineEnd));
  return readKey(channels);
}

std::uint8_t printPromptKey(ChannelTable& channels, std::string_view prompt) {
  printLine(channels, prompt);
  WarningRedraw redraw(channels, std::string(prompt).append(kLineEnd));
  return readKey(channels);
}

std::string_view defusedTyped(std::string_view typed, TypedEscapes escapes, std::string& room) {
  return defuse(typed, escapes, room).shown;
}

bool setsAttributes(std::string_view shown) {
  return shown.find(kEscape) != std::string_view::npos;
}

void showTyped(ChannelTable& channels, std::string_view typed, TypedEscapes escapes,
               std::string_view lead) {
  std::string room;
  auto [shown, reset] = typedPieces(channels, typed, escapes, room);
  showLine(channels, {lead, shown, reset});
}

void printTyped(ChannelTable& channels, std::string_view typed, TypedEscapes escapes) {
  std::string room;
  auto [shown, reset] = typedPieces(channels, typed, escapes, room);
  line(channels).printLine({shown, reset});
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
