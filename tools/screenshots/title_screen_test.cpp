// SPDX-License-Identifier: MIT
// The title screen as the caller's terminal shows it, drawn by the same
// terminal (libvterm through DoorSession) as the pictures in docs/, compared
// cell by cell over the whole 80 by 25 screen with what the title screen is.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "testing/scratch_directory.h"
#include "tools/screenshots/door_session.h"

namespace yarnspin::screenshots {
namespace {

const Colour kWhite = Colour::standard(7);
const Colour kYellow = Colour::standard(3);
const Colour kMagenta = Colour::standard(5);

// What one cell must show: a character and, unless it is a blank, its colour.
struct ExpectedCell {
  char32_t glyph = U' ';
  Colour foreground;
};
using ExpectedScreen = std::array<std::array<ExpectedCell, kColumns>, kRows>;

// Places `text` from 0-based `row` and `column` on.
void put(ExpectedScreen& screen, int row, int column, std::string_view text, Colour colour) {
  for (char c : text) screen[row][column++] = {static_cast<char32_t>(c), colour};
}

// The title screen for a story titled `title`: the program's name in white
// from column 33 of row 4 (1-based), its author under it, the title's
// heading and the title centred in yellow, the four choices and the prompt
// in magenta, and nothing else anywhere.
ExpectedScreen titleScreen(std::string_view title) {
  ExpectedScreen screen;
  put(screen, 3, 32, "Yarnspin", kWhite);
  put(screen, 4, 30, "by Brimwold", kWhite);
  put(screen, 7, 29, "Current Story Title:", kYellow);
  // Centred: from the 1-based column (80 - length) / 2, a half rounded to even.
  auto centre = static_cast<int>(std::nearbyint((80.0 - static_cast<double>(title.size())) / 2.0));
  put(screen, 8, centre - 1, title, kYellow);
  put(screen, 12, 6, "A.  READ STORY", kMagenta);
  put(screen, 13, 6, "B.  ADD TO STORY", kMagenta);
  put(screen, 14, 6, "C.  SYSOP OPTIONS (must have password)", kMagenta);
  put(screen, 15, 6, "D.  QUIT PROGRAM", kMagenta);
  put(screen, 17, 0, "Enter Choice", kMagenta);
  return screen;
}

std::string describe(const Colour& colour) {
  switch (colour.kind) {
    case Colour::Kind::Default:
      return "the default colour";
    case Colour::Kind::Standard:
      return "colour " + std::to_string(colour.index);
    case Colour::Kind::Rgb:
      break;
  }
  return "rgb(" + std::to_string(colour.red) + "," + std::to_string(colour.green) + "," +
         std::to_string(colour.blue) + ")";
}

std::string describe(const std::u32string& text) {
  std::string out = "'";
  for (char32_t c : text) appendUtf8(out, c);
  return out + "'";
}

std::string expectedText(const ExpectedScreen& screen) {
  std::string text;
  for (const auto& row : screen) {
    for (const ExpectedCell& cell : row) appendUtf8(text, cell.glyph);
    text.push_back('\n');
  }
  return text;
}

// Every cell: its text; the colour of every cell that shows a character (a
// blank's foreground shows nothing); no background and no attribute anywhere.
// Returns one line per cell that differs.
std::vector<std::string> differences(const Grid& shown, const ExpectedScreen& expected) {
  std::vector<std::string> found;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      const Cell& cell = shown[row][column];
      const ExpectedCell& want = expected[row][column];
      std::string where =
          "row " + std::to_string(row + 1) + ", column " + std::to_string(column + 1) + ": ";
      std::u32string wantText(1, want.glyph);
      if (cell.text != wantText) {
        found.push_back(where + describe(cell.text) + " where " + describe(wantText) + " belongs");
      } else if (want.glyph != U' ' && cell.foreground != want.foreground) {
        found.push_back(where + describe(cell.text) + " in " + describe(cell.foreground) +
                        ", not " + describe(want.foreground));
      }
      if (cell.background != Colour{}) {
        found.push_back(where + "background " + describe(cell.background));
      }
      if (cell.bold || cell.underline || cell.blink || cell.reverse) {
        found.push_back(where + "bold, underlined, blinking or reversed");
      }
    }
  }
  return found;
}

void expectScreen(const Grid& shown, const ExpectedScreen& expected) {
  std::vector<std::string> found = differences(shown, expected);
  if (found.empty()) return;
  std::string report;
  for (std::size_t i = 0; i < found.size() && i < 20; ++i) report += found[i] + "\n";
  ADD_FAILURE() << found.size() << " cell(s) differ:\n"
                << report << "shown:\n"
                << gridText(shown) << "expected:\n"
                << expectedText(expected);
}

// A board with every start-up file, the story titled `title`, and the
// caller on COM1.
void writeBoard(const test_support::ScratchDirectory& board, std::string_view title) {
  board.write("reginfo.txt", "secret\r\n");
  board.write("sysfil.loc", ".\r\n");
  board.write("story.ttl", std::string(title) + "\r\n");
  std::string dropFile = "COM1:\r\n2400\r\n";
  for (int line = 3; line <= 9; ++line) dropFile += "line " + std::to_string(line) + "\r\n";
  board.write("door.sys", dropFile + "Ann Lee\r\n");
}

class TitleScreenOnTerminal : public testing::TestWithParam<std::string> {};

// Drawn on a fresh terminal, and again on one that shows the previous screen
// and the echo of an unknown key: the door's form feed must clear it.
TEST_P(TitleScreenOnTerminal, EveryCellAsTheTitleScreenIs) {
  test_support::ScratchDirectory board;
  writeBoard(board, GetParam());
  ExpectedScreen expected = titleScreen(GetParam());

  DoorSession caller(YARNSPIN_DOOR_PATH, board.path(""));
  caller.waitFor("Enter Choice\n\r");
  SCOPED_TRACE("first drawing");
  expectScreen(caller.screen().grid(), expected);

  caller.type("x");
  caller.waitFor("x\n\r");
  caller.waitFor("Enter Choice\n\r");
  SCOPED_TRACE("drawn again after an unknown key");
  expectScreen(caller.screen().grid(), expected);

  caller.type("D");
  EXPECT_EQ(caller.waitForExit(), 0);
}

// The sample board's title, of even length, and one of odd length whose
// centre falls on a half column.
INSTANTIATE_TEST_SUITE_P(Titles, TitleScreenOnTerminal,
                         testing::Values("The Lighthouse at Gull Point",
                                         "Night Watch at the Old Mill"),
                         [](const testing::TestParamInfo<std::string>& row) {
                           return row.param.size() % 2 == 0 ? "EvenLength" : "OddLength";
                         });

}  // namespace
}  // namespace yarnspin::screenshots
