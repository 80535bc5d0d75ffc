// SPDX-License-Identifier: MIT
#include "board/first_field.h"

#include <gtest/gtest.h>

#include <string>

#include "channels/disk_channel.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

using test_support::MemoryFileSystem;

// What the door's start-up reads back from a file of `bytes`: its first field.
std::string readBackByTheDoor(const std::string& bytes) {
  // The bytes go through a DiskChannel opened for input over an in-memory file, so the tests below
  // compare with the channel's own field reading and not with a copy of its rules.
  MemoryFileSystem files;
  files.write("reginfo.txt", bytes);
  DiskChannel channel(7, ChannelMode::Input, files, "reginfo.txt");
  return channel.readField();
}

// Each value is checked two ways: the exact bytes of its line, and the value that comes back when
// the channel reads that line.
TEST(FirstFieldLineTest, IsWhatTheDoorReadsBackExactlyQuotedOnlyWhereNeeded) {
  struct Case {
    std::string value;
    std::string line;
  };
  for (const Case& c : {
           Case{"open sesame", "open sesame\r\n"},
           Case{"a\"b", "a\"b\r\n"},
           Case{"tab\tinside", "tab\tinside\r\n"},
           Case{"pw, with comma", "\"pw, with comma\"\r\n"},
           Case{" leading space", "\" leading space\"\r\n"},
           Case{"\tleading tab", "\"\tleading tab\"\r\n"},
           Case{"trailing space ", "\"trailing space \"\r\n"},
       }) {
    Result<FirstFieldLine> line = firstFieldLine(c.value);
    ASSERT_TRUE(line.ok()) << c.value << ": " << line.failure().detail().reason;
    EXPECT_EQ(line->line, c.line) << c.value;
    // The expected flag comes from the expected line itself. This holds because no case here has
    // an unquoted line that starts with a double quote.
    EXPECT_EQ(line->quoted, c.line.starts_with('"')) << c.value;
    EXPECT_EQ(readBackByTheDoor(line->line), c.value) << c.value;
  }
}

TEST(FirstFieldLineTest, RefusesWhatTheFormatCannotHoldSayingWhy) {
  struct Case {
    std::string value;
    std::string reason;  // a part of it
  };
  // The value with a byte 0 needs its length of 8 given, or the string would stop at "nul". In the
  // case with a comma and a quote, the comma asks for quotes and the inner quote rules them out.
  for (const Case& c : {
           Case{"", "empty"},
           Case{"two\r\nlines", "line end"},
           Case{"line\nfeed", "line end"},
           Case{std::string("nul\0byte", 8), "byte 0"},
           Case{"ctrl\x1az", "byte 26"},
           Case{"\"quoted\"", "double quote"},
           Case{"comma, and \" quote", "double quote"},
           Case{std::string(kStringLimit + 1, 'x'), "longer than"},
       }) {
    Result<FirstFieldLine> line = firstFieldLine(c.value);
    ASSERT_FALSE(line.ok()) << c.value.substr(0, 40) << " gave " << line->line;
    EXPECT_NE(line.failure().detail().reason.find(c.reason), std::string::npos)
        << line.failure().detail().reason;
  }
}

}  // namespace
}  // namespace yarnspin
