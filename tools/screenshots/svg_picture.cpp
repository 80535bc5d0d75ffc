// SPDX-License-Identifier: MIT
#include "tools/screenshots/svg_picture.h"

#include <array>
#include <cstdio>

namespace yarnspin::screenshots {
namespace {

constexpr int kCellWidth = 10;
constexpr int kCellHeight = 20;
constexpr int kFontSize = 16;
constexpr int kBaseline = 15;  // from the top of a cell
constexpr int kMargin = 10;    // black around the screen, as a monitor's border

constexpr std::array<const char*, 16> kVgaPalette = {
    "#000000", "#aa0000", "#00aa00", "#aa5500", "#0000aa", "#aa00aa", "#00aaaa", "#aaaaaa",
    "#555555", "#ff5555", "#55ff55", "#ffff55", "#5555ff", "#ff55ff", "#55ffff", "#ffffff",
};
constexpr std::uint8_t kDefaultForeground = 7;
constexpr std::uint8_t kDefaultBackground = 0;

// How a cell is drawn, once reverse video and bold brightness are applied.
struct Look {
  std::string foreground;
  std::string background;
  bool bold;
  bool underline;
  friend bool operator==(const Look&, const Look&) = default;
};

Look lookOf(const Cell& cell) {
  Colour foreground = cell.foreground;
  if (cell.bold) {
    if (foreground.kind == Colour::Kind::Default) foreground = Colour::standard(kDefaultForeground);
    if (foreground.kind == Colour::Kind::Standard && foreground.index < 8) foreground.index += 8;
  }
  Look look{rgbText(foreground, true), rgbText(cell.background, false), cell.bold, cell.underline};
  if (cell.reverse) std::swap(look.foreground, look.background);
  return look;
}

bool isBlank(const Cell& cell) {
  return cell.text == U" ";
}

void appendEscaped(std::string& out, const std::u32string& text) {
  for (char32_t c : text) {
    switch (c) {
      case U'&':
        out += "&amp;";
        break;
      case U'<':
        out += "&lt;";
        break;
      case U'>':
        out += "&gt;";
        break;
      default:
        // XML has no place for control characters: they show as blanks.
        appendUtf8(out, c < 0x20 || (c >= 0x7f && c < 0xa0) ? U' ' : c);
    }
  }
}

std::string number(int value) {
  return std::to_string(value);
}

void appendBackgrounds(std::string& out, const std::array<Cell, kColumns>& row, int y) {
  const std::string black = kVgaPalette[kDefaultBackground];
  int column = 0;
  while (column < kColumns) {
    std::string background = lookOf(row[column]).background;
    int end = column + 1;
    while (end < kColumns && lookOf(row[end]).background == background) ++end;
    if (background != black) {
      out += "<rect x=\"" + number(column * kCellWidth) + "\" y=\"" + number(y * kCellHeight) +
             "\" width=\"" + number((end - column) * kCellWidth) + "\" height=\"" +
             number(kCellHeight) + "\" fill=\"" + background + "\"/>\n";
    }
    column = end;
  }
}

// A cell whose text the picture must draw: a character, or an underlined blank.
bool drawsText(const Cell& cell) {
  return !isBlank(cell) || cell.underline;
}

// Each run starts at a cell that draws text and takes the cells after it that
// look the same, and the blanks between them that share its background;
// blanks that draw nothing are left out at both ends.
void appendText(std::string& out, const std::array<Cell, kColumns>& row, int y) {
  int column = 0;
  while (column < kColumns) {
    if (!drawsText(row[column])) {
      ++column;
      continue;
    }
    Look look = lookOf(row[column]);
    int end = column + 1;
    int last = end;  // one past the last cell of the run that draws text
    while (end < kColumns) {
      Look next = lookOf(row[end]);
      if (drawsText(row[end]) ? next != look : next.background != look.background) break;
      ++end;
      if (drawsText(row[end - 1])) last = end;
    }
    out += "<text x=\"" + number(column * kCellWidth) + "\" y=\"" +
           number(y * kCellHeight + kBaseline) + "\" textLength=\"" +
           number((last - column) * kCellWidth) + "\" lengthAdjust=\"spacingAndGlyphs\" fill=\"" +
           look.foreground + "\"";
    if (look.bold) out += " font-weight=\"bold\"";
    if (look.underline) out += " text-decoration=\"underline\"";
    out += ">";
    for (int i = column; i < last; ++i) appendEscaped(out, row[i].text);
    out += "</text>\n";
    column = last;
  }
}

}  // namespace

std::string rgbText(const Colour& colour, bool foreground) {
  switch (colour.kind) {
    case Colour::Kind::Default:
      return kVgaPalette[foreground ? kDefaultForeground : kDefaultBackground];
    case Colour::Kind::Standard:
      return kVgaPalette[colour.index & 15];
    case Colour::Kind::Rgb:
      break;
  }
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

std::string svgPicture(const Grid& grid, std::string_view title) {
  const int width = kColumns * kCellWidth + 2 * kMargin;
  const int height = kRows * kCellHeight + 2 * kMargin;
  std::string out;
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
         number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) + "\">\n";
  out += "<title>";
  appendEscaped(out, std::u32string(title.begin(), title.end()));
  out += "</title>\n";
  out += "<rect width=\"100%\" height=\"100%\" fill=\"" +
         std::string(kVgaPalette[kDefaultBackground]) + "\"/>\n";
  out += "<g transform=\"translate(" + number(kMargin) + " " + number(kMargin) + ")\">\n";
  for (int row = 0; row < kRows; ++row) appendBackgrounds(out, grid[row], row);
  out +=
      "<g font-family=\"'DejaVu Sans Mono', 'Liberation Mono', Menlo, Consolas, monospace\" "
      "font-size=\"" +
      number(kFontSize) +
      "\" xml:space=\"preserve\" "
      "style=\"white-space: pre\">\n";
  for (int row = 0; row < kRows; ++row) appendText(out, grid[row], row);
  out += "</g>\n</g>\n</svg>\n";
  return out;
}

}  // namespace yarnspin::screenshots
