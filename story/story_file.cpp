#include "story/story_file.h"

namespace yarnspin {

void ensureStoryExists(ChannelTable& channels) {
  channels.open(kStoryChannel, kStoryFile, ChannelMode::Append);
  channels.close(kStoryChannel);
}

StoryRecord readRecord(ChannelTable& channels, ChannelNumber n) {
  StoryRecord record;
  record.userId = channels.get(n).readField();
  record.text = channels.get(n).readField();
  return record;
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

}  // namespace yarnspin
