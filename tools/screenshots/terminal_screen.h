// SPDX-License-Identifier: MIT
// The caller's terminal, emulated by libvterm: what the door's bytes leave on
// an 80 by 25 screen, cell by cell.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace yarnspin::screenshots {

constexpr int kRows = 25;
constexpr int kColumns = 80;

// A cell's colour as the terminal holds it: the terminal's default, one of the
// 16 standard colours (0 black to 7 white, 8 to 15 their bright forms), or
// red, green and blue for anything beyond those.
struct Colour {
  enum class Kind { Default, Standard, Rgb };
  Kind kind = Kind::Default;
  std::uint8_t index = 0;  // Standard: 0 to 15
  std::uint8_t red = 0, green = 0, blue = 0;

  static Colour standard(std::uint8_t index) { return {Kind::Standard, index}; }
  friend bool operator==(const Colour&, const Colour&) = default;
};

struct Cell {
  std::u32string text = U" ";  // the cell's characters; a blank cell is one space
  Colour foreground;
  Colour background;
  bool bold = false;
  bool underline = false;
  bool blink = false;
  bool reverse = false;
};

using Grid = std::array<std::array<Cell, kColumns>, kRows>;

// One terminal, 80 by 25, in 8-bit mode (no UTF-8, as the door's callers'
// terminals), starting blank with the cursor at the top left. Not copyable.
class TerminalScreen {
 public:
  TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;
  ~TerminalScreen();

  // Shows bytes that the door sent to its caller.
  void feed(std::string_view doorBytes);

  // What the screen shows now.
  Grid grid() const;

 private:
  VTerm* terminal_;
  VTermScreen* screen_;
};

// The grid's text, one line per row (cells as UTF-8, rows' trailing blanks
// kept), for messages.
std::string gridText(const Grid& grid);

// A code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace yarnspin::screenshots
