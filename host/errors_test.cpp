/*
 * Checks the text of errors made from errno values: how label, full path, system reason and code
 * are put together, for relative and absolute paths and for a label supplied by the caller.
 */
#include "host/errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

class ErrorsTest : public ::testing::Test, protected test_support::ScratchWorkingDirectory {};

TEST_F(ErrorsTest, AnErrorFromTheSystemKeepsTheFullPathAndTheSystemsReason) {
  // The working directory is reported with symbolic links resolved, so the expected path must be
  // resolved too.
  const std::string dir = std::filesystem::canonical(dir_).string();
  RunError error = errorFromErrno(ENOENT, IoStep::OpenForReading, "sub/door.sys");
  EXPECT_EQ(error.code(), ErrorCode::FileNotFound);
  EXPECT_EQ(error.account(),
            "door.sys: " + dir + "/sub/door.sys: No such file or directory (File not found)");

  RunError full = errorFromErrno(ENOSPC, IoStep::Write, "/srv/bbs/story.dat");
  EXPECT_EQ(full.account(), "story.dat: /srv/bbs/story.dat: No space left on device (Disk full)");
}

TEST_F(ErrorsTest, ALabelGivenIsKept) {
  // Built from the path alone, the label would have been "ttyS1".
  RunError error = errorFromErrno(EACCES, IoStep::Device, ErrorDetail{"COM2", "/dev/ttyS1", {}});
  EXPECT_EQ(error.account(), "COM2: /dev/ttyS1: Permission denied (Permission denied)");
}

}  // namespace
}  // namespace yarnspin
