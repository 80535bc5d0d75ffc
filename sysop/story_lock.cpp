// SPDX-License-Identifier: MIT
#include "sysop/story_lock.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/host_break.h"
#include "base/text_format.h"
#include "story/story_files.h"

namespace yarnspin {

// Reads the story in blocks of at most 16 KiB through the file object that also takes the lock,
// and passes the bytes before the end marker to another file.
StoryLock::StoryLock(FileSystem& files) : story_(files, std::string(kStoryFile)) {}

StoryLock::~StoryLock() = default;

Failure StoryLock::copyFrom(std::uint64_t offset, File& into,
                            const std::function<void()>& beforeEachBlock) {
  std::array<std::uint8_t, 16 * 1024> block;
  for (std::uint64_t copied = 0;;) {
    // Runs before the read, so a throw here leaves the blocks already written whole.
    if (copied >= kCopyMadeWhole && beforeEachBlock) beforeEachBlock();
    Result<std::size_t> got = story_.readAt(block, offset);
    if (!got) return got.failure();
    if (*got == 0) return std::nullopt;
    std::uint8_t* end = block.data() + *got;
    std::uint8_t* marker = std::find(block.data(), end, kEndOfData);
    if (Failure failed = into.write(std::span(block.data(), marker))) return failed;
    if (marker != end) return std::nullopt;  // the data ends at a byte 26
    // Advances by the bytes read, not the block size: 100 bytes read at 40 continue at 140.
    offset += *got;
    copied += *got;
  }
}

}  // namespace yarnspin
