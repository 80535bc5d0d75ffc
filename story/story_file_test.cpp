// SPDX-License-Identifier: MIT
#include "story/story_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "base/run_error.h"
#include "channels/disk_channel.h"
#include "files/file_replacement.h"
#include "testing/door_fixture.h"

namespace yarnspin {
namespace {

using namespace std::string_literals;

// Each test has the story's files in memory.
class StoryFileTest : public test_support::DoorFixture {
 protected:
  void writeFile(const std::string& name, const std::string& bytes) { files.write(name, bytes); }
  std::string readFile(const std::string& name) { return files.read(name); }

  void append(const std::vector<StoryRecord>& records) {
    channels.open(kStoryChannel, kStoryFile, ChannelMode::Append);
    for (const StoryRecord& record : records) writeRecord(channels, kStoryChannel, record);
    channels.close(kStoryChannel);
  }
  // Every record, read into one record's room, as the screens read them.
  std::vector<StoryRecord> readAll() {
    std::vector<StoryRecord> records;
    StoryRecord record;
    channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
    while (!channels.get(kStoryChannel).atEnd()) {
      readRecord(channels, kStoryChannel, record);
      records.push_back(record);
    }
    channels.close(kStoryChannel);
    return records;
  }
};

TEST_F(StoryFileTest, RecordIsTheQuotedFieldsAndCrLf) {
  append({{"Ann Lee", ""}, {"Bo", "Hi, all"}});
  EXPECT_EQ(readFile("story.dat"), "\"Ann Lee\",\"\"\r\n\"Bo\",\"Hi, all\"\r\n");
}

TEST_F(StoryFileTest, FieldsReadBackExactly) {
  // Everything a quoted field keeps: commas, spaces at either end, tabs, line
  // ends, control bytes and bytes above 127, and long fields.
  std::vector<StoryRecord> records = {
      {"Ann Lee", ""},
      {"", ""},
      {"  Bo, Jr  ", " a, b ,c  "},
      {"\tTab", "\tx\t"},
      {"Cy", "line\nfeed\r\nand return\r"},
      {"Di", "\x08\x1b[31m\x7f\xff\x80"},
      {std::string(300, 'n'), std::string(700, 't')},
      {"Ed", "last"},
  };
  append(records);
  EXPECT_EQ(readAll(), records);
}

// The reader's texts, read in place in the channel's blocks: every record
// comes back as readRecord reads it, those that cross from one block into
// the next and those with a byte 0 among them.
TEST_F(StoryFileTest, TextsReadInPlaceMatchTheRecords) {
  std::vector<StoryRecord> records;
  for (int i = 0; records.size() < 900; ++i) {
    records.push_back(
        {"Writer " + std::to_string(i),
         std::string(150 + static_cast<std::size_t>(i % 317), static_cast<char>('a' + i % 26))});
    if (i % 50 == 7) records.back().text[3] = '\0';
  }
  append(records);
  const std::vector<StoryRecord> expected = readAll();
  ASSERT_GT(readFile("story.dat").size(), 2 * DiskChannel::kReadBlockSize);
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  std::string room;
  for (const StoryRecord& record : expected) {
    ASSERT_FALSE(channels.get(kStoryChannel).atEnd());
    EXPECT_EQ(readRecordText(channels, kStoryChannel, room), record.text);
  }
  EXPECT_TRUE(channels.get(kStoryChannel).atEnd());
  channels.close(kStoryChannel);
}

TEST_F(StoryFileTest, FormatLimitsOnReadingBack) {
  // What the format cannot carry: a 0 is dropped, a 26 ends the data.
  writeFile("story.dat",
            "\"Ann\",\"a\0b\"\r\n\"Bo\",\"c\x1a"
            "d\"\r\n\"Cy\",\"hidden\"\r\n"s);
  EXPECT_EQ(readAll(), (std::vector<StoryRecord>{{"Ann", "ab"}, {"Bo", "c"}}));
}

TEST_F(StoryFileTest, CallerNameIsStoredSoTheStoryStillReadsBack) {
  struct Case {
    std::string name;
    std::string stored;
  };
  for (const Case& c :
       {Case{"Ann Lee", "Ann Lee"}, Case{"  Bo, \tJr. \xe9\x7f ", "  Bo, \tJr. \xe9\x7f "},
        Case{"Ann \"Lee\"", "Ann  Lee "}, Case{"\"", " "}, Case{"A\0n\x1an"s, "Ann"}}) {
    EXPECT_EQ(storableUserId(c.name), c.stored) << c.name;
  }
  // Stored that way, a name with quotes no longer shifts the records after it.
  append({{storableUserId("Ann \"Lee\""), "first"}, {"Bo", "second"}});
  EXPECT_EQ(readAll(), (std::vector<StoryRecord>{{"Ann  Lee ", "first"}, {"Bo", "second"}}));
}

TEST_F(StoryFileTest, EnsureStoryExistsCreatesOrLeavesAlone) {
  ensureStoryExists(channels);
  EXPECT_EQ(readFile("story.dat"), "");
  EXPECT_FALSE(isOpen(kStoryChannel));

  std::string edited = "\"Ann\",\"one\"\r\n\x1a";
  writeFile("story.dat", edited);
  ensureStoryExists(channels);
  EXPECT_EQ(readFile("story.dat"), edited);
}

TEST_F(StoryFileTest, AppendWritesOverATrailingEndMarker) {
  writeFile("story.dat", "\"Ann\",\"one\"\r\n\x1a");
  EXPECT_EQ(readAll(), (std::vector<StoryRecord>{{"Ann", "one"}}));
  append({{"Bo", "two"}});
  EXPECT_EQ(readFile("story.dat"), "\"Ann\",\"one\"\r\n\"Bo\",\"two\"\r\n");
}

TEST_F(StoryFileTest, ReadingPastTheRecordsRaises) {
  // A line holding only a name: the text's read meets the end of the data.
  writeFile("story.dat", "\"Ann\",\"one\"\r\n\"Bo\"\r\n");
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Input);
  StoryRecord record;
  readRecord(channels, kStoryChannel, record);
  EXPECT_EQ(record, (StoryRecord{"Ann", "one"}));
  EXPECT_EQ(test_support::errorOf([&] { readRecord(channels, kStoryChannel, record); }).code(),
            ErrorCode::InputPastEndOfFile);
}

// A door clearing leftovers that starts between another door's making of its
// new file and its taking of the file's lock: the maker ends up with a
// locked file under its name, and the replacement goes through.
TEST_F(StoryFileTest, ADoorClearingLeftoversCannotTakeAFileBeingMade) {
  using Call = test_support::MemoryFileSystem::Call;
  writeFile("story.ttl", "Old Title\r\n");
  std::vector<std::string> seen;  // the hidden names the other door found
  files.before(Call::Lock, 1, [&] {
    for (const std::string& name : files.list(".").orThrow()) {
      if (name.starts_with('.')) seen.push_back(name);
    }
    removeLeftovers(files);
  });
  FileReplacement title(files, "story.ttl");
  ASSERT_TRUE(title.create());
  ASSERT_EQ(seen.size(), 1u) << "the other door did not run between the open and the lock";
  EXPECT_TRUE(files.exists(title.name()));
  EXPECT_TRUE(files.locked(title.name()));
  // A door clearing leftovers now leaves the locked file alone.
  removeLeftovers(files);
  EXPECT_TRUE(files.exists(title.name()));
  const std::string bytes = "New Title\r\n";
  ASSERT_TRUE(title.file().write(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
  ASSERT_TRUE(title.commit());
  EXPECT_EQ(readFile("story.ttl"), bytes);
  EXPECT_EQ(files.names(), std::vector<std::string>{"story.ttl"});
}

}  // namespace
}  // namespace yarnspin
