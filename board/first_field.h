// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace yarnspin {

// A start-up file's first line, written so that the door's field reader
// (readField, channels/field_reader.h) gives `value` back exactly.
struct FirstFieldLine {
  std::string line;     // the bytes of the line, CR LF at its end
  bool quoted = false;  // the value is written between double quotes
};

// The line for `value`: the value as it is when the field reader reads it
// back so, else between double quotes (which keep commas, spaces at either
// end and a double quote at the start). Fails with "Illegal function call"
// whose reason says why, for a value that neither form gives back: an empty
// one, one that holds a line end (a first field is one line), a byte 0
// (the reader drops it), a byte 26 (it ends a file's data for the door), a
// double quote where only quotes would do, or more than the door's string
// limit.
Result<FirstFieldLine> firstFieldLine(std::string_view value);

}  // namespace yarnspin
