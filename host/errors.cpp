#include "host/errors.h"

#include <cerrno>

namespace yarnspin {

RunError errorFromErrno(int err, IoStep step) {
  auto fail = [](ErrorCode code) { return RunError(code); };
  if (step == IoStep::StartProgram) {
    // Only a lack of memory is told apart from every other reason a start fails.
    return fail(err == ENOMEM ? ErrorCode::OutOfMemory : ErrorCode::IllegalFunctionCall);
  }
  switch (err) {
    case ENOENT:
      return fail(step == IoStep::OpenForReading ? ErrorCode::FileNotFound
                  : step == IoStep::Device       ? ErrorCode::DeviceUnavailable
                                                 : ErrorCode::PathNotFound);
    case ENOTDIR:
      return fail(ErrorCode::PathNotFound);
    case EACCES:
    case EPERM:
    case EROFS:
    case ETXTBSY:
    case EBUSY:
      return fail(ErrorCode::PermissionDenied);
    case EMFILE:
    case ENFILE:
      return fail(ErrorCode::TooManyFiles);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return fail(ErrorCode::DiskFull);
    case ENOMEM:
      return fail(ErrorCode::OutOfMemory);
    case ENXIO:
    case ENODEV:
      return fail(ErrorCode::DeviceUnavailable);
    case ENAMETOOLONG:
      return fail(ErrorCode::BadFileName);
    case ETIMEDOUT:
      return fail(ErrorCode::DeviceTimeout);
    case ENOMEDIUM:
      return fail(ErrorCode::DiskNotReady);
    case EMEDIUMTYPE:
      return fail(ErrorCode::DiskMediaError);
    case EIO:
      return fail(step == IoStep::Write ? ErrorCode::DeviceFault : ErrorCode::DeviceIoError);
    default:
      break;
  }
  switch (step) {
    case IoStep::OpenForReading:
    case IoStep::OpenForWriting:
      return fail(ErrorCode::PathFileAccessError);
    default:
      return fail(ErrorCode::DeviceIoError);
  }
}

}  // namespace yarnspin
