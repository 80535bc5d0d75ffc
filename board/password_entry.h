// SPDX-License-Identifier: MIT
#pragma once

#include <string>

#include "base/result.h"

namespace yarnspin {

// Reads the sysop password of a new board. When `input` is a terminal, asks
// for it twice on `prompts` ("Sysop password: ", "Again: ") with the
// terminal's echo off (and put back on, even when a signal ends the program
// meanwhile), and the two answers must match; otherwise takes the first line
// of `input`. The line feed that ends a line, and a CR before it, are not
// part of the password. Fails with "Illegal function call" whose reason says
// why: an empty password, two answers that differ, one longer than the
// door's strings, or a read that fails.
Result<std::string> readSysopPassword(int input, int prompts);

}  // namespace yarnspin
