// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/file_system.h"
#include "channels/channel_table.h"
#include "channels/door_files.h"
#include "files/appending_file.h"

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

// Reads the next record from channel `n`, open for input: readField for the
// userId, then readField for the text. Call atEnd first; a channel already at
// the end of its data, or one that ends after the userId, raises "Input past
// end of file". A record this door wrote comes back exactly, except that a
// byte 0 is dropped, a byte 26 ends the data, and a byte 34 splits the field.
StoryRecord readRecord(ChannelTable& channels, ChannelNumber n);
// The same into `record`, whose room is used again.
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

// The story's lock, from the moment a deletion pass or a reset has decided
// the new story until it stands in the old one's place: no door appends to
// the story meanwhile. Taken on the story that "story.dat" names (created
// when missing); let go when this goes, by closing the story's file (never
// by an unlock, which would take the lock from a program that shares it).
class StoryLock {
 public:
  // Opens the story; throws the RunError of the open. The lock is not held
  // yet.
  explicit StoryLock(FileSystem& files);
  StoryLock(const StoryLock&) = delete;
  StoryLock& operator=(const StoryLock&) = delete;
  ~StoryLock();

  // Takes the lock, waiting while another door holds it, kLockWaitLimit at
  // most: returns the failure when it is not taken ("the lock was busy for
  // 30 s"), and throws what ends the run when the call ends while it
  // waits. The calls below require it taken.
  Failure take() { return story_.lock(); }

  // The story's open file, which holds the lock once it is taken: a copy
  // program that inherits it keeps the lock until it ends, whatever becomes
  // of this.
  File& heldFile() { return story_.file(); }

  // Whether the story is still the file `walked` (not replaced since).
  bool stillIs(const FileIdentity& walked) const { return story_.identity() == walked; }

  // Appends to `into` the bytes that the story holds from `offset` up to its
  // end or its first byte 26: what other doors stored after a reader took
  // `offset` bytes. Returns the failure. Once kCopyMadeWhole bytes are
  // copied, `beforeEachBlock` runs before each block, and may throw (a
  // hang-up ends the copy there).
  Failure copyFrom(std::uint64_t offset, File& into,
                   const std::function<void()>& beforeEachBlock = {});

 private:
  AppendingFile story_;
};

// Removes what doors that were stopped left behind in `directory`: the
// hidden new copies of the story, the scratch file, the title and the sysop
// gate's state, and an old story.ttl.new, unless a running door still holds one (its lock tells).
// Failures are left alone.
void removeLeftovers(FileSystem& files, const std::string& directory = ".");

// A caller's name as it is stored in a record's userId: each double quote
// becomes a space, as in a typed line, and bytes 0 and 26 are left out, so
// that the story still reads back record for record. Any other name is
// returned exactly.
std::string storableUserId(std::string_view callerName);

}  // namespace yarnspin
