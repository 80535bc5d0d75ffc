// SPDX-License-Identifier: MIT
#include "base/system_errors.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace yarnspin {
namespace {

// Checks the errno translation from both sides: the code that is chosen and the line that
// account() builds for the console. The first two tests compare whole lines, with the reason taken
// from the system or given by the code that failed; the last goes through a table of errno and
// step pairs and looks at the code alone. The expected lines contain the C library's own texts for
// errno values, so they depend on its wording.
TEST(SystemErrors, AnErrorFromTheSystemKeepsThePathAndTheSystemsReason) {
  RunError error = errorFromErrno(ENOENT, IoStep::OpenForReading, fileDetail("/srv/bbs/door.sys"));
  EXPECT_EQ(error.code(), ErrorCode::FileNotFound);
  EXPECT_EQ(error.detail().systemError, ENOENT);
  EXPECT_EQ(error.account(),
            "door.sys: /srv/bbs/door.sys: No such file or directory (File not found)");
  RunError full = errorFromErrno(ENOSPC, IoStep::Write, fileDetail("/srv/bbs/story.dat"));
  EXPECT_EQ(full.account(), "story.dat: /srv/bbs/story.dat: No space left on device (Disk full)");
}

// In the first case the reason is empty and the system's text fills it, so "Permission denied"
// shows twice: once as the reason, once as the door's message. In the second the given reason wins
// over the text for EIO, and the empty subject leaves no extra ": " behind.
TEST(SystemErrors, ALabelAndAReasonGivenAreKept) {
  EXPECT_EQ(errorFromErrno(EACCES, IoStep::Device, {"COM2", "/dev/ttyS1", {}}).account(),
            "COM2: /dev/ttyS1: Permission denied (Permission denied)");
  EXPECT_EQ(errorFromErrno(EIO, IoStep::Write, {"COM1", "", "the modem went away"}).account(),
            "COM1: the modem went away (Device fault)");
}

TEST(SystemErrors, EachStepMapsTheSystemsReasonsToTheDoorsErrors) {
  struct Case {
    int err;
    IoStep step;
    ErrorCode code;
  };
  const Case cases[] = {
      {ENOENT, IoStep::OpenForReading, ErrorCode::FileNotFound},
      {ENOENT, IoStep::OpenForWriting, ErrorCode::PathNotFound},
      {ENOENT, IoStep::Device, ErrorCode::DeviceUnavailable},
      {ENOTDIR, IoStep::Device, ErrorCode::DeviceUnavailable},
      {ENOTTY, IoStep::Device, ErrorCode::DeviceUnavailable},
      {ENOTDIR, IoStep::OpenForReading, ErrorCode::PathNotFound},
      {EACCES, IoStep::OpenForWriting, ErrorCode::PermissionDenied},
      {EROFS, IoStep::Write, ErrorCode::PermissionDenied},
      {ENOSPC, IoStep::Write, ErrorCode::DiskFull},
      {EMFILE, IoStep::OpenForReading, ErrorCode::TooManyFiles},
      {EIO, IoStep::Write, ErrorCode::DeviceFault},
      {EIO, IoStep::Read, ErrorCode::DeviceIoError},
      {EEXIST, IoStep::OpenForWriting, ErrorCode::PathFileAccessError},
      {ENOMEM, IoStep::StartProgram, ErrorCode::OutOfMemory},
      {ENOENT, IoStep::StartProgram, ErrorCode::IllegalFunctionCall},
      {ECONNREFUSED, IoStep::Connect, ErrorCode::DeviceUnavailable},
      {ENETUNREACH, IoStep::Connect, ErrorCode::DeviceUnavailable},
      {EPROTONOSUPPORT, IoStep::Connect, ErrorCode::DeviceUnavailable},
      {EMFILE, IoStep::Connect, ErrorCode::TooManyFiles},
      {ENOMEM, IoStep::Connect, ErrorCode::OutOfMemory},
      {EACCES, IoStep::Connect, ErrorCode::PermissionDenied},
      {EBADF, IoStep::LineTransfer, ErrorCode::DeviceIoError},
      {ENOSPC, IoStep::LineTransfer, ErrorCode::DeviceIoError},
      {ENXIO, IoStep::LineTransfer, ErrorCode::DeviceIoError},
      {EPERM, IoStep::ProcessLimit, ErrorCode::PermissionDenied},
      {EINVAL, IoStep::ProcessLimit, ErrorCode::IllegalFunctionCall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorFromErrno(c.err, c.step, {}).code(), c.code) << c.err;
  }
}

}  // namespace
}  // namespace yarnspin
