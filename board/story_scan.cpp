// SPDX-License-Identifier: MIT
#include "board/story_scan.h"

#include <span>

#include "channels/disk_channel.h"
#include "story/story_files.h"

namespace yarnspin {
namespace {

// Where a line stands in the record form.
enum class At {
  LineStart,    // nothing of the line yet
  InName,       // after the opening double quote
  AfterName,    // after the name's closing double quote: a comma comes
  BeforeText,   // after the comma: a double quote comes
  InText,       // after the text's opening double quote
  AfterText,    // after the text's closing double quote: CR comes
  AfterReturn,  // after the CR: LF comes
  Stray,        // the line is not a record: skipping to its CR LF
};

class Scanner {
 public:
  void take(std::uint8_t byte) {
    if (at_ == At::LineStart) lineStart_ = offset_;
    at_ = next(byte);
    ++offset_;
  }

  StoryScan finish(std::uint64_t size) {
    scan_.dataEnd = offset_;
    scan_.size = size;
    if (at_ != At::LineStart && at_ != At::Stray) {
      scan_.tornBytes = offset_ - lineStart_;
      if (at_ == At::AfterText) scan_.missingEnd = "\r\n";
      if (at_ == At::AfterReturn) scan_.missingEnd = "\n";
    }
    return scan_;
  }

 private:
  At next(std::uint8_t byte) {
    switch (at_) {
      case At::LineStart:
        return byte == '"' ? At::InName : stray(byte);
      case At::InName:
        return byte == '"' ? At::AfterName : At::InName;
      case At::AfterName:
        return byte == ',' ? At::BeforeText : stray(byte);
      case At::BeforeText:
        return byte == '"' ? At::InText : stray(byte);
      case At::InText:
        return byte == '"' ? At::AfterText : At::InText;
      case At::AfterText:
        return byte == '\r' ? At::AfterReturn : stray(byte);
      case At::AfterReturn:
        if (byte == '\n') {
          ++scan_.records;
          ++lines_;
          return At::LineStart;
        }
        return stray(byte);
      case At::Stray:
        if (afterStrayReturn_ && byte == '\n') {
          ++lines_;
          afterStrayReturn_ = false;
          return At::LineStart;
        }
        afterStrayReturn_ = byte == '\r';
        return At::Stray;
    }
    return At::Stray;
  }

  // The line is not a record; `byte` is its first byte out of the form.
  At stray(std::uint8_t byte) {
    if (!scan_.strayLine) {
      scan_.strayLine = lines_ + 1;
      scan_.strayOffset = lineStart_;
    }
    afterStrayReturn_ = byte == '\r';
    return At::Stray;
  }

  StoryScan scan_;
  At at_ = At::LineStart;
  std::uint64_t offset_ = 0;
  std::uint64_t lineStart_ = 0;
  std::uint64_t lines_ = 0;  // lines ended so far
  bool afterStrayReturn_ = false;
};

}  // namespace

StoryScan scanStory(FileSystem& files, const std::string& path) {
  DiskChannel channel(kStoryChannel, ChannelMode::Input, files, path);
  Scanner scanner;
  for (;;) {
    std::span<const std::uint8_t> bytes = channel.available();
    if (bytes.empty()) break;
    for (std::uint8_t byte : bytes) scanner.take(byte);
    channel.consume(bytes.size());
  }
  Result<std::optional<FileStatus>> status = files.status(path);
  std::uint64_t size = status && *status ? (*status)->size : 0;
  raise(channel.closeChannel());
  StoryScan scan = scanner.finish(size);
  if (scan.size < scan.dataEnd) scan.size = scan.dataEnd;
  return scan;
}

}  // namespace yarnspin
