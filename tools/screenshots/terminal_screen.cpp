// SPDX-License-Identifier: MIT
#include "tools/screenshots/terminal_screen.h"

#include <vterm.h>

#include <new>

#include "tools/local_terminal.h"

namespace yarnspin::screenshots {
namespace {

Colour colourOf(const VTermScreen* screen, VTermColor colour, bool foreground) {
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&colour) : VTERM_COLOR_IS_DEFAULT_BG(&colour)) {
    return {};
  }
  if (VTERM_COLOR_IS_INDEXED(&colour) && colour.indexed.idx < 16) {
    return Colour::standard(colour.indexed.idx);
  }
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return {Colour::Kind::Rgb, 0, colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

}  // namespace

TerminalScreen::TerminalScreen() : terminal_(vterm_new(kRows, kColumns)) {
  if (!terminal_) throw std::bad_alloc();
  vterm_set_utf8(terminal_, 0);
  screen_ = vterm_obtain_screen(terminal_);
  vterm_screen_reset(screen_, 1);
}

TerminalScreen::~TerminalScreen() {
  vterm_free(terminal_);
}

void TerminalScreen::feed(std::string_view doorBytes) {
  // The classic door clears its caller's screen with a form feed. The
  // terminals that callers use for it (SyncTERM and the DOS-era ones) take a
  // form feed as "clear the screen and home the cursor"; libvterm, like
  // xterm, takes it as a line feed. So each form feed reaches libvterm as
  // ESC [ 2 J ESC [ H, the same translation that yarnspin-local makes for the
  // user's terminal.
  std::string shown = local::callerScreenBytes(doorBytes, "");
  vterm_input_write(terminal_, shown.data(), shown.size());
}

Grid TerminalScreen::grid() const {
  Grid grid;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      VTermScreenCell source{};
      vterm_screen_get_cell(screen_, VTermPos{row, column}, &source);
      Cell& cell = grid[row][column];
      std::u32string text;
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && source.chars[i] != 0; ++i) {
        text.push_back(static_cast<char32_t>(source.chars[i]));
      }
      if (!text.empty()) cell.text = std::move(text);  // else erased and never written: a blank
      cell.foreground = colourOf(screen_, source.fg, true);
      cell.background = colourOf(screen_, source.bg, false);
      cell.bold = source.attrs.bold;
      cell.underline = source.attrs.underline != VTERM_UNDERLINE_OFF;
      cell.blink = source.attrs.blink;
      cell.reverse = source.attrs.reverse;
    }
  }
  return grid;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

std::string gridText(const Grid& grid) {
  std::string text;
  for (const auto& row : grid) {
    for (const Cell& cell : row) {
      for (char32_t c : cell.text) appendUtf8(text, c);
    }
    text.push_back('\n');
  }
  return text;
}

}  // namespace yarnspin::screenshots
