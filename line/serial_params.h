// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

#include "base/line_settings.h"

namespace yarnspin {

// Reads the text after "COM1:": speed, parity and data bits, separated by
// commas; spaces and tabs are ignored and letters may be in either case; an
// empty field takes its default (300, E, 7). Stop bits are 2 at 75 and
// 110 bit/s, else 1. Throws RunError "Bad file name" for a speed that is not
// one of 75 110 150 300 600 1200 1800 2400 4800 9600 19200, a parity other
// than N O E M S, data bits outside 5 to 8, or 8 data bits with a parity.
// The error is about COM`port`, the name `name` as the channel was opened by.
LineSettings parseParameterText(std::string_view text, int port = 1, std::string_view name = {});

}  // namespace yarnspin
