// SPDX-License-Identifier: MIT
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "channels/channel_table.h"
#include "story/story_files.h"

namespace yarnspin {

// One stored line of the story. On disk it is one line: a double quote,
// userId, a double quote, a comma, a double quote, text, a double quote, 13 10.
struct StoryRecord {
  std::string userId;  // the full name of the caller who typed the line
  std::string text;    // never holds 13, 26, 34 or 42 when typed by a caller
  bool operator==(const StoryRecord&) const = default;
};

// Makes sure story.dat exists: opens it for append on channel 2 and closes it
// again. A missing file is created with 0 bytes; an existing one keeps every
// byte, even a trailing 26. Requires channel 2 to be closed (otherwise "File
// already open"); throws the RunError of the open or the close.
void ensureStoryExists(ChannelTable& channels);

// Reads the next record from channel `n`, open for input, into `record`,
// whose room is used again: readField for the userId, then readField for the
// text. Call atEnd first; a channel already at the end of its data, or one
// that ends after the userId, raises "Input past end of file". A record this
// door wrote comes back exactly, except that a byte 0 is dropped, a byte 26
// ends the data, and a byte 34 splits the field.
void readRecord(ChannelTable& channels, ChannelNumber n, StoryRecord& record);
// The text of the next record, read as readRecord reads it, past its
// userId: in place in the channel's buffer where it can be, else in `room`
// (TextChannel::readFieldInPlace), and valid until the channel's next read.
std::string_view readRecordText(ChannelTable& channels, ChannelNumber n, std::string& room);

// `record` as its one line of the story file: the quoted fields, CR LF.
std::string storyLine(const StoryRecord& record);

// Writes `record` on channel `n`, open for append or output, as the one line
// above: an append goes whole at once, output into the channel's buffer,
// which its flush or close hands to the system. Throws the RunError of the
// write ("Bad file mode" on an input channel, "Disk full", ...).
void writeRecord(ChannelTable& channels, ChannelNumber n, const StoryRecord& record);

// Removes what doors that were stopped left behind in `directory`: the
// hidden new copies of the story, the scratch file, the title and each file
// of `alsoReplaced` (start-up names the sysop gate's state), and an old
// story.ttl.new, unless a running door still holds one (its lock tells).
// Failures are left alone.
void removeLeftovers(FileSystem& files, std::span<const std::string_view> alsoReplaced = {},
                     const std::string& directory = ".");

// A caller's name as it is stored in a record's userId: each double quote
// becomes a space, as in a typed line, and bytes 0 and 26 are left out, so
// that the story still reads back record for record. Any other name is
// returned exactly.
std::string storableUserId(std::string_view callerName);

}  // namespace yarnspin
