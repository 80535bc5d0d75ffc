// SPDX-License-Identifier: MIT
#include "tools/screenshots/svg_picture.h"

#include <gtest/gtest.h>

#include <string>

namespace yarnspin::screenshots {
namespace {

void put(Grid& grid, int row, int column, std::u32string_view text, Cell look) {
  for (char32_t c : text) {
    look.text = std::u32string(1, c);
    grid[row][column++] = look;
  }
}

Cell coloured(Colour foreground) {
  Cell cell;
  cell.foreground = foreground;
  return cell;
}

std::size_t count(const std::string& text, std::string_view part) {
  std::size_t found = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++found;
  }
  return found;
}

TEST(SvgPicture, BlankScreenIsOneBlackRectangleAndNoText) {
  const Grid blank;  // named: clang 14 with ThreadSanitizer crashes on a temporary Grid{} here
  std::string svg = svgPicture(blank, "blank");
  EXPECT_TRUE(
      svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"820\" height=\"520\""))
      << svg;
  EXPECT_EQ(count(svg, "<rect"), 1u) << svg;
  EXPECT_NE(svg.find("fill=\"#000000\""), std::string::npos) << svg;
  EXPECT_EQ(count(svg, "<text"), 0u) << svg;
  EXPECT_NE(svg.find("<title>blank</title>"), std::string::npos) << svg;
}

TEST(SvgPicture, CellsAreDrawnInTheirColoursAtTheirPlaces) {
  Grid grid;
  // Row 1, from column 3: text that XML must escape, in red.
  put(grid, 0, 2, U"A&<", coloured(Colour::standard(1)));
  // Row 2: bold in the default colour is bright white.
  Cell bold;
  bold.bold = true;
  put(grid, 1, 0, U"B", bold);
  // Row 3: cyan in reverse video is black on a cyan rectangle.
  Cell reversed = coloured(Colour::standard(6));
  reversed.reverse = true;
  put(grid, 2, 0, U"C", reversed);
  // Row 4: two words in green with a blank of another colour between them
  // are one piece of text; the blanks after them are not drawn.
  put(grid, 3, 0, U"go on", coloured(Colour::standard(2)));
  grid[3][2].foreground = Colour::standard(5);
  // Row 5: a colour beyond the 16 as its red, green and blue.
  put(grid, 4, 79, U"z", coloured({Colour::Kind::Rgb, 0, 0x12, 0x34, 0x56}));

  std::string svg = svgPicture(grid, "cells");
  const char* expected[] = {
      "<text x=\"20\" y=\"15\" textLength=\"30\" lengthAdjust=\"spacingAndGlyphs\" "
      "fill=\"#aa0000\">A&amp;&lt;</text>",
      "<text x=\"0\" y=\"35\" textLength=\"10\" lengthAdjust=\"spacingAndGlyphs\" "
      "fill=\"#ffffff\" font-weight=\"bold\">B</text>",
      "<rect x=\"0\" y=\"40\" width=\"10\" height=\"20\" fill=\"#00aaaa\"/>",
      "<text x=\"0\" y=\"55\" textLength=\"10\" lengthAdjust=\"spacingAndGlyphs\" "
      "fill=\"#000000\">C</text>",
      "<text x=\"0\" y=\"75\" textLength=\"50\" lengthAdjust=\"spacingAndGlyphs\" "
      "fill=\"#00aa00\">go on</text>",
      "<text x=\"790\" y=\"95\" textLength=\"10\" lengthAdjust=\"spacingAndGlyphs\" "
      "fill=\"#123456\">z</text>",
  };
  for (const char* part : expected)
    EXPECT_NE(svg.find(part), std::string::npos) << part << "\n" << svg;
  EXPECT_EQ(count(svg, "<text"), 5u) << svg;
  EXPECT_EQ(count(svg, "<rect"), 2u) << svg;
}

}  // namespace
}  // namespace yarnspin::screenshots
