// SPDX-License-Identifier: MIT
#include "host/process_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "testing/scratch_directory.h"

namespace yarnspin {
namespace {

// Checks both helpers on success and on failure: the core limit through substitute setters and
// then on the test process itself, the null device at its default path and at a missing one.
TEST(CoreDumps, AreTurnedOffSoftAndHardOrTheFailureIsTold) {
  // Stays empty unless the setter runs, so the zeros checked below must come from the call.
  std::optional<rlimit> asked;
  EXPECT_TRUE(turnCoreDumpsOff([&](const rlimit& limit) {
    asked = limit;
    return 0;
  }));
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->rlim_cur, 0u);
  EXPECT_EQ(asked->rlim_max, 0u);

  Result<void> turnedOff = turnCoreDumpsOff([](const rlimit&) {
    // Set before the -1, as turnCoreDumpsOff builds its error from errno.
    errno = EPERM;
    return -1;
  });
  ASSERT_FALSE(turnedOff);
  EXPECT_EQ(turnedOff.failure().detail().systemError, EPERM);
  EXPECT_EQ(turnedOff.failure().account(),
            "core dumps: setrlimit(RLIMIT_CORE): " + std::generic_category().message(EPERM) +
                " (Permission denied)");

  // The process's own limit, as the door starts.
  EXPECT_TRUE(turnCoreDumpsOff());
  // Read back from the kernel, since the default setter reports only success.
  rlimit now = {};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 0u);
  EXPECT_EQ(now.rlim_max, 0u);
}

TEST(NullDevice, OpensForBothDirectionsOrTellsThatItIsMissing) {
  Result<UniqueFd> opened = openNullDevice();
  ASSERT_TRUE(opened);
  int fd = opened->get();
  // The access mode is a value within the flags, so it is masked out and compared whole.
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);

  test_support::ScratchDirectory scratch;
  // The open has no O_CREAT, so a missing name gives ENOENT and no file is made.
  const std::string missing = scratch.path("null");
  Result<UniqueFd> none = openNullDevice(missing);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.failure().code(), ErrorCode::DeviceUnavailable);
  EXPECT_EQ(none.failure().account(),
            missing + ": " + std::generic_category().message(ENOENT) + " (Device unavailable)");
}

}  // namespace
}  // namespace yarnspin
