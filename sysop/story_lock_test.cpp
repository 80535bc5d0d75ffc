// SPDX-License-Identifier: MIT
#include "sysop/story_lock.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/host_break.h"
#include "base/line_device.h"
#include "testing/memory_file_system.h"

namespace yarnspin {
namespace {

// The copy of what other doors stored meanwhile is made whole up to an
// ordinary size; past it, it looks before each block, and a hang-up ends it
// there, however much is left.
TEST(StoryLockCopy, AHugeOneEndsAtTheBlockWhereTheCallerGoes) {
  test_support::MemoryFileSystem files;
  files.write("story.dat", std::string(kCopyMadeWhole + 4 * 16 * 1024, 'x'));
  std::unique_ptr<File> into = files.open("copy.dat", OpenMode::Write).orThrow();
  StoryLock lock(files);
  int looks = 0;
  EXPECT_THROW(lock.copyFrom(0, *into,
                             [&] {
                               if (++looks == 2) throw CallerGone{"hung up"};
                             }),
               CallerGone);
  EXPECT_EQ(files.read("copy.dat").size(), kCopyMadeWhole + 16 * 1024);
}

}  // namespace
}  // namespace yarnspin
