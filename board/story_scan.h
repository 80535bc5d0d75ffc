// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/file_system.h"

namespace yarnspin {

// What a story file (story.dat, story.vir) holds, line by line, against the
// one form that the door writes a record in: a double quote, the writer's
// name, a double quote, a comma, a double quote, the text, a double quote,
// CR LF, neither field holding a double quote.
struct StoryScan {
  std::uint64_t records = 0;  // whole lines in the record form
  // The first line that is not in the record form (1 is the first line), and
  // where it starts; none when every line is.
  std::optional<std::uint64_t> strayLine;
  std::uint64_t strayOffset = 0;
  // Bytes after the last line's CR LF that are the start of a record, cut
  // short (a torn record): 0 when the data ends with a line end.
  std::uint64_t tornBytes = 0;
  // The torn bytes are a whole record but for its line end, of which
  // `missingEnd` is what is missing ("\r\n" or "\n"); empty otherwise.
  std::string missingEnd;
  std::uint64_t dataEnd = 0;  // where the data ends: the first byte 26, or the file's end
  std::uint64_t size = 0;     // the file's length
};

// Reads the story file `path` through the door's disk channel (a regular file
// only, up to its first byte 26, each block under the file's shared lock).
// Throws the RunError of the open or a read.
StoryScan scanStory(FileSystem& files, const std::string& path);

}  // namespace yarnspin
