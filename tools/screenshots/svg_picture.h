// SPDX-License-Identifier: MIT
// A picture of a terminal screen as an SVG image.
#pragma once

#include <string>
#include <string_view>

#include "tools/screenshots/terminal_screen.h"

namespace yarnspin::screenshots {

// The colour as "#rrggbb". The 16 standard colours are the VGA palette, as
// DOS and the BBS terminals of the door's callers (SyncTERM) show them; the
// default foreground is light grey (7) and the default background black (0).
std::string rgbText(const Colour& colour, bool foreground);

// An SVG image of `grid`: a black screen of 80 by 25 cells of 10 by 20 px
// inside a black border of 10 px,
// each run of cells that look alike drawn as one piece of monospace text in
// its colour (bold as bold text in the bright colour, as those terminals
// show it; reverse video with the colours swapped; underline), and each run
// of cells with a background other than black as a rectangle. `title` names
// the picture for screen readers. Blinking is shown steady.
std::string svgPicture(const Grid& grid, std::string_view title);

}  // namespace yarnspin::screenshots
