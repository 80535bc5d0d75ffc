// SPDX-License-Identifier: MIT
#include "story/story_file.h"

#include "files/file_replacement.h"

namespace yarnspin {

void ensureStoryExists(ChannelTable& channels) {
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Append);
  channels.close(kStoryChannel);
}

void readRecord(ChannelTable& channels, ChannelNumber n, StoryRecord& record) {
  channels.get(n).readField(record.userId);
  channels.get(n).readField(record.text);
}

std::string_view readRecordText(ChannelTable& channels, ChannelNumber n, std::string& room) {
  TextChannel& channel = channels.get(n);
  channel.readFieldInPlace(room);  // the userId, read past
  return channel.readFieldInPlace(room);
}

std::string storyLine(const StoryRecord& record) {
  return recordLine({record.userId, record.text}, "\r\n");
}

void writeRecord(ChannelTable& channels, ChannelNumber n, const StoryRecord& record) {
  channels.get(n).writeRecord({record.userId, record.text});
}

std::string storableUserId(std::string_view callerName) {
  std::string stored;
  stored.reserve(callerName.size());
  for (char c : callerName) {
    if (c == '"') {
      stored.push_back(' ');
    } else if (c != '\0' && c != '\x1a') {
      stored.push_back(c);
    }
  }
  return stored;
}

void removeLeftovers(FileSystem& files, std::span<const std::string_view> alsoReplaced,
                     const std::string& directory) {
  Result<std::vector<std::string>> names = files.list(directory);
  if (!names) return;
  for (const std::string& name : *names) {
    bool leftover = name == "story.ttl.new";
    for (std::string_view of : {kStoryFile, kScratchFile, kTitleFile}) {
      leftover = leftover || isReplacementOf(name, of);
    }
    for (std::string_view of : alsoReplaced) leftover = leftover || isReplacementOf(name, of);
    if (!leftover) continue;
    std::string path = directory + "/" + name;
    Result<std::unique_ptr<File>> file = files.open(path, OpenMode::Read);
    if (!file) continue;
    // A door that is writing one holds it locked. One that has only just made
    // it may not hold the lock yet: it looks after locking whether the name
    // still names its file, and makes another when not. The name goes only
    // while this lock is held and the name still names the file locked.
    Result<bool> free = (*file)->tryLock(LockKind::Shared);
    if (!free || !*free) continue;
    Result<FileStatus> locked = (*file)->status();
    Result<std::optional<FileStatus>> named = files.status(path);
    if (locked && named && *named && (*named)->identity == locked->identity) {
      files.remove(path).ignore("a leftover kept now is cleared at a later start");
    }
  }
}

}  // namespace yarnspin
